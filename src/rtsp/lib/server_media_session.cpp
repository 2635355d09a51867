/*
 * Holds one named stream and its tracks. addSubsession takes ownership of each track and gives it
 * a number and id, the destructor closes every track, and generateSDPDescription builds the
 * session-level SDP lines followed by each track's own lines. duration takes the longest track,
 * and 0 means live.
 */
#include "server_media_session.h"

#include <cstdio>
#include <sys/time.h>

namespace tkrtsp {

ServerMediaSession *ServerMediaSession::createNew(UsageEnvironment &env, const char *streamName, const char *info,
                                                  const char *description, bool isSSM, const char *miscSDPLines)
{
    return new ServerMediaSession(env, streamName, info, description, miscSDPLines);
}

ServerMediaSession::ServerMediaSession(UsageEnvironment &env, const char *streamName, const char *info,
                                       const char *description, const char *miscSDPLines)
    : Medium(env), fStreamName(streamName ? streamName : ""),
      fInfo(info ? info : "Session streamed by tkrtsp"), fDescription(description ? description : ""),
      fMiscSDPLines(miscSDPLines ? miscSDPLines : "")
{
    // An empty description is replaced as well as a null one, so the s= line always has text.
    if (fDescription.empty())
        fDescription = "Session streamed by tkrtsp";
    // The creation time becomes the session id on the o= line of the SDP.
    gettimeofday(&fCreationTime, nullptr);
}

ServerMediaSession::~ServerMediaSession()
{
    for (auto *s : fSubsessions)
        Medium::close(s);
}

bool ServerMediaSession::addSubsession(ServerMediaSubsession *subsession)
{
    // A track that already has a parent is refused, so no track is numbered twice.
    if (!subsession || subsession->fParentSession)
        return false;
    subsession->fParentSession = this;
    // Numbers follow the count so far, so the third track added gets 3 and the id "track3".
    subsession->fTrackNumber = (unsigned)fSubsessions.size() + 1;
    subsession->fTrackId = "track" + std::to_string(subsession->fTrackNumber);
    fSubsessions.push_back(subsession);
    return true;
}

ServerMediaSubsession *ServerMediaSession::lookupSubsessionByTrackId(const std::string &trackId) const
{
    for (auto *s : fSubsessions)
        if (trackId == s->trackId())
            return s;
    return nullptr;
}

double ServerMediaSession::duration() const
{
    // Starting at 0 means a session whose tracks all report 0 counts as live.
    double d = 0;
    for (auto *s : fSubsessions)
        if (s->duration() > d)
            d = s->duration();
    return d;
}

std::string ServerMediaSession::generateSDPDescription(const std::string &serverAddress)
{
    char head[1024];
    // The session id is the seconds followed by six-digit microseconds: 12 s and 5 us give
    // 12000005.
    snprintf(head, sizeof head,
             "v=0\r\n"
             "o=- %ld%06ld 1 IN IP4 %s\r\n"
             "s=%s\r\n"
             "i=%s\r\n"
             "t=0 0\r\n"
             "a=tool:tkrtsp\r\n"
             "a=type:broadcast\r\n"
             "a=control:*\r\n",
             (long)fCreationTime.tv_sec, (long)fCreationTime.tv_usec, serverAddress.c_str(), fDescription.c_str(),
             fInfo.c_str());
    std::string sdp = head;
    double d = duration();
    char range[80];
    // A live session gets an open-ended range.
    if (d > 0)
        snprintf(range, sizeof range, "a=range:npt=0-%.3f\r\n", d);
    else
        snprintf(range, sizeof range, "a=range:npt=0-\r\n");
    sdp += range;
    sdp += fMiscSDPLines;
    for (auto *s : fSubsessions) {
        const char *lines = s->sdpLines();
        // A track returning null lines adds nothing.
        if (lines)
            sdp += lines;
    }
    return sdp;
}

} // namespace tkrtsp
