// CTest hands the unit tests every entry of their environment (the sanitizers' options among them),
// not only the first.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

TEST (TestEnvironment, EveryEntryReachesTheTests)
{
    const auto entries = juce::StringArray::fromLines (QUORVEL_TEST_ENVIRONMENT);
    const auto valueOf = [] (const juce::String& entry) -> juce::String {
        const char* value = std::getenv (entry.upToFirstOccurrenceOf ("=", false, false).toRawUTF8());
        return value == nullptr ? "(unset)" : value;
    };
    if (valueOf (entries[0]) == "(unset)")
        GTEST_SKIP() << "run outside CTest, which sets the environment";

    for (const auto& entry : entries)
        EXPECT_EQ (entry.upToFirstOccurrenceOf ("=", true, false) + valueOf (entry), entry);
}
