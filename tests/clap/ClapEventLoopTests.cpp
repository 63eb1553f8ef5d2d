#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <memory>

using namespace clap_test;

//==============================================================================
TEST (ClapEventLoop, PassesFromOneHostToTheNextWhenTheFirstInstanceGoes)
{
    TestHost first, second;
    auto a = std::make_unique<Instance> (first);
    Instance b (second);
    ASSERT_NE (a->plugin, nullptr);
    ASSERT_NE (b.plugin, nullptr);

    // One attachment for all instances: the first host pumps, the second is standing by.
    EXPECT_FALSE (first.fds.empty());
    EXPECT_EQ (first.timers.size(), 1u);
    EXPECT_TRUE (second.fds.empty());
    EXPECT_TRUE (second.timers.empty());

    a.reset();

    EXPECT_TRUE (first.fds.empty());
    EXPECT_TRUE (first.timers.empty());
    EXPECT_FALSE (second.fds.empty());
    EXPECT_EQ (second.timers.size(), 1u);

    // The second host's pumping serves the plug-in from now on.
    second.pump (*b.plugin, 3, 1);
    EXPECT_EQ (second.timerFires, 3);
}
