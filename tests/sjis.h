// sjis.h — UTF-8 text to Shift-JIS and back, for tests that state messages readably.
#pragma once

#include <string>

std::string to_sjis(const std::string &utf8);    // throws std::runtime_error when unmappable
std::string from_sjis(const std::string &sjis);  // throws std::runtime_error when undecodable
