#!/usr/bin/env python3
"""A WS-Discovery peer on the camera's LAN for the tests.

  wsd_peer.py listen            prints "hello <XAddrs>" for each Hello seen on
                                239.255.255.250:3702 until stopped
  wsd_peer.py probe SECONDS TYPES SCOPES MATCHBY [TYPES SCOPES MATCHBY ...]
                                multicasts one Probe per triple ("-" leaves an
                                element out), then prints "probe N" and each
                                answer relating to it on one line, then "end"
  wsd_peer.py junk SECONDS      multicasts the first 300 bytes of a Probe, then a
                                whole Probe at once; prints its first answer
                                ("answer <text>") as soon as it comes, or
                                "unanswered" after SECONDS
"""
import socket
import struct
import sys
import time
import uuid

GROUP, PORT = "239.255.255.250", 3702


def probe_text(message_id, types, scopes, match_by):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>'
             '<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"'
             ' xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
             ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
             ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
             '<e:Header><w:MessageID>uuid:%s</w:MessageID>'
             '<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>'
             '<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>'
             '</e:Header><e:Body><d:Probe>' % message_id]
    if types != "-":
        parts.append("<d:Types>%s</d:Types>" % types)
    if scopes != "-":
        attr = ' MatchBy="%s"' % match_by if match_by != "-" else ""
        parts.append("<d:Scopes%s>%s</d:Scopes>" % (attr, scopes))
    parts.append("</d:Probe></e:Body></e:Envelope>")
    return "".join(parts).encode()


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
    print("listening", flush=True)
    while True:
        data = s.recv(65536).decode(errors="replace")
        if ":Hello>" in data:
            xaddrs = data.split("XAddrs>")[1].split("<")[0] if "XAddrs>" in data else ""
            print("hello %s" % xaddrs.strip(), flush=True)


def sender():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    return s


def datagrams(s, seconds):
    """What s receives within seconds, each datagram as one line."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            yield s.recv(65536).decode(errors="replace").replace("\n", " ")
        except socket.timeout:
            continue


def probe(seconds, triples):
    s = sender()
    ids = []
    for types, scopes, match_by in triples:
        ids.append(str(uuid.uuid4()))
        s.sendto(probe_text(ids[-1], types, scopes, match_by), (GROUP, PORT))
    answers = [[] for _ in ids]
    for data in datagrams(s, seconds):
        for i, message_id in enumerate(ids):
            if message_id in data:
                answers[i].append(data)
    for i, a in enumerate(answers):
        print("probe %d" % i)
        for line in a:
            print(line)
    print("end", flush=True)


def junk(seconds):
    s = sender()
    nvt = "dn:NetworkVideoTransmitter"
    s.sendto(probe_text(str(uuid.uuid4()), nvt, "-", "-")[:300], (GROUP, PORT))
    message_id = str(uuid.uuid4())
    s.sendto(probe_text(message_id, nvt, "-", "-"), (GROUP, PORT))
    for data in datagrams(s, seconds):
        if message_id in data:
            print("answer %s" % data, flush=True)
            return
    print("unanswered", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen()
    elif sys.argv[1] == "junk":
        junk(float(sys.argv[2]))
    else:
        args = sys.argv[3:]
        probe(float(sys.argv[2]), [args[i:i + 3] for i in range(0, len(args) - 2, 3)])
