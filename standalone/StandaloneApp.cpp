// The stand-alone program's application: the framework's own stand-alone window, with its
// plug-in holder, settings file and menu as they come, as the framework's default application
// makes it, and two things of the project's own beside it: the JACK rejoiner on the window's
// device manager, and dialogs that are closed before the window when the program ends.

#include "JackRejoiner.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The framework's settings file: ~/.config/<product name>.settings.
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                     appProperties.getUserSettings(),
                                                                     false);
        jackRejoiner = std::make_unique<JackRejoiner> (mainWindow->getDeviceManager(), *mainWindow->getAudioProcessor());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        jackRejoiner.reset();
        deleteOpenDialogs();
        mainWindow.reset();
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Open menus and dialogs close first, and then the program is asked to quit again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit(); });
        }
        else
        {
            quit();
        }
    }

private:
    /** The window's close button quits at once, with any dialog still open. The audio settings
        dialog shows the device manager that the window owns, and the framework would delete
        it, with its other modal components, only after the window: it goes before.
    */
    static void deleteOpenDialogs()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (auto i = desktop.getNumComponents(); --i >= 0;)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                delete dialog;
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<JackRejoiner> jackRejoiner;
};
} // namespace

// The framework's stand-alone entry point starts the application that this makes.
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
