// GoogleTest main for the test host. The tests run inside a framework application, as in a
// real host: the application owns the message thread on which plug-ins and their editors
// are created, and on Linux it is what makes the framework set up thread-safe X11 and its
// X error handling for the whole process, which the plug-in's own copy of the framework
// leaves to its host.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class HostTestApplication final : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "Harrowmere VST3 test host"; }
    const juce::String getApplicationVersion() override { return "0.0.1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The host's own display connection comes first, before any plug-in opens its own.
        juce::Desktop::getInstance().getDisplays();

        setApplicationReturnValue (RUN_ALL_TESTS());
        quit();
    }

    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new HostTestApplication(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
