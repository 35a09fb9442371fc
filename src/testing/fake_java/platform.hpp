// What fake-java needs from the system, one file per platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::fakejava {

// The program file itself; empty when it cannot be told.
std::filesystem::path SelfPath();

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> Args();

// Waits until the process is killed.
[[noreturn]] void StayUp();

// Whether standard input is the null device.
bool StdinIsNull();

}  // namespace orvanta::fakejava
