// The in-memory link of the kit stand-in, for unit tests (transport "memory" in
// /etc/linkkit.json). Thread-safe; payloads are kept as given.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A message "from the cloud", delivered at the next Yield.
void lk_mem_inject(const std::string &topic, const std::string &payload);
// The messages the kit published since the last call, oldest first.
std::vector<std::pair<std::string, std::string>> lk_mem_take_uplink();
// While refused, connects fail. A drop ends the current link at the next Yield.
void lk_mem_refuse_connect(bool refuse);
void lk_mem_drop_link();
// The level the program last gave IOT_SetLogLevel.
int lk_kit_log_level();
