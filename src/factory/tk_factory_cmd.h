// The command table of the production tool's socket (tk_factory_cmd_table.cpp)
// and its server (tk_factory_cmd.cpp).
#pragma once

#include <string>

struct tk_factory_cmd {
    const char *name;
    bool needs_param;
    bool secret; // its parameter and answer are never logged
    std::string (*handler)(int arg, const std::string &param);
    int arg;          // identity field or row of a small table
    const char *text; // a fixed parameter, "" for the request's own
};

// The row of a command name; nullptr for a name outside the table.
const tk_factory_cmd *tk_factory_cmd_find(const std::string &name);
// The result text of a request (without the "name:" head).
std::string tk_factory_cmd_run(const tk_factory_cmd *cmd, const std::string &param, bool has_param);
