#pragma once

#include <cstdint>

namespace CQ::Test {

/// The table the loader's fixture modules hand out (modules/TestModule.cpp).
struct TestModuleTable
{
    std::uint32_t version;
};

using TestModuleEntry = const TestModuleTable* (*)();

} // namespace CQ::Test
