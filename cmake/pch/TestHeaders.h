// The heavy headers every test program includes, compiled once per build and reused by every test target
// (vur_test), so each test file no longer parses GoogleTest, GoogleMock and the JSON library itself.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
