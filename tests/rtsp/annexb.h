// Splits an H.264/H.265 byte stream (start codes) into NAL units and access units,
// for the test server's sources and for the tests' expectations.
#pragma once

#include <string>
#include <vector>

struct AccessUnit {
    std::vector<std::string> nals; // without start codes
    bool key = false;              // holds an IDR/IRAP picture
};

std::vector<std::string> annexb_nal_units(const std::string &stream);
std::vector<AccessUnit> annexb_access_units(const std::string &stream, int hNumber);
// The first VPS (H.265), SPS and PPS of the stream (empty when absent).
void annexb_parameter_sets(const std::string &stream, int hNumber, std::string &vps, std::string &sps,
                           std::string &pps);
