// Shared by the detection control files: the detection mutex, the resume of a
// detector switched on inside its plan.
#pragma once

#include <atomic>
#include <mutex>

// Recursive: a set that pauses and a family switch that stops and starts call
// the other control operations with it held.
std::recursive_mutex &tk_ai_control_mutex(void);
using tk_ai_lock = std::lock_guard<std::recursive_mutex>;

// A detector switched on inside an open plan period runs at once: the period's
// opening resumed only the kinds switched on by then, and a set may store its
// plan (which opens the period) before its switch.
void tk_ai_resume_in_plan(std::atomic<int> &started, const std::atomic<int> &plan_end);
