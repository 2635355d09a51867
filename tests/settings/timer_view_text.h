// The schedule engine's entries as text lines, so that two processes on one root
// can be compared: "D kind type flags arg book start duration" for a dated event,
// "W kind type flags arg book <168 hour flags>" for a week-hour entry.
#pragma once

#include "tov_timer.h"

#include <string>
#include <vector>

inline std::vector<std::string> timer_entries_text(void)
{
    std::vector<tov_timer_view> v(TOV_TIMER_EVENTS + TOV_TIMER_WEEK_ENTRIES);
    v.resize((size_t)tov_TIMER_snapshot(v.data(), (int)v.size()));
    std::vector<std::string> lines;
    for (const tov_timer_view &e : v) {
        const TimerRequest &r = e.request;
        std::string line = std::string(e.week ? "W " : "D ") + std::to_string(r.kind) + " " +
                           std::to_string(e.notify_type) + " " + std::to_string(r.week_flags) + " " +
                           std::to_string(r.argument) + " " + std::to_string(r.book) + " ";
        if (e.week) {
            for (uint8_t h : e.hours)
                line += h ? '1' : '0';
        } else {
            line += std::to_string(e.start) + " " + std::to_string(e.duration);
        }
        lines.push_back(line);
    }
    return lines;
}
