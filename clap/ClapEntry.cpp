/*
 * Exposes the plug-in to a CLAP host. The exported entry hands out one factory, which reports a
 * single descriptor and creates instances. To create one, the factory checks the requested id
 * against the descriptor, starts an event loop, builds the processor under the message-manager
 * lock, and passes both to a new wrapper whose clap_plugin_t goes back to the host. On Windows the
 * DLL entry point first records the module handle for the framework.
 */
#include "ClapEventLoop.h"
#include "ClapJuceWrapper.h"

#include <cstring>
#include <iostream>

//==============================================================================
// Descriptor
const clap_plugin_descriptor_t& getClapDescriptor() noexcept
{
    // CLAP reads the feature list up to a null pointer, so the array must end with nullptr.
    static const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr };

    static const clap_plugin_descriptor_t descriptor {
        clapVersionReported,
        "com.harrowmere.looper-demo", // hosts store this: never change it
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        "",
        "",
        "",
        JucePlugin_VersionString,
        JucePlugin_Name,
        const_cast<const char**> (features)
    };

    // Function-local statics are built once and live until the module unloads, so the pointer the
    // factory returns stays valid.
    return descriptor;
}

//==============================================================================
// Plug-in factory
namespace
{
uint32_t CLAP_ABI factoryGetPluginCount (const clap_plugin_factory_t*) { return 1; }

// The index is ignored: with a count of 1, the only valid index is 0.
const clap_plugin_descriptor_t* CLAP_ABI factoryGetPluginDescriptor (const clap_plugin_factory_t*, uint32_t)
{
    return &getClapDescriptor();
}

const clap_plugin_t* CLAP_ABI factoryCreatePlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    // This keeps the framework initialised while the instance is built; the wrapper holds its own
    // initialiser, so the framework stays up after this one goes out of scope.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto* ourId = getClapDescriptor().id;

    // A null id or one that differs from the descriptor's id gets no instance; the warning prints
    // an empty string in place of a null id.
    if (pluginId == nullptr || std::strcmp (pluginId, ourId) != 0)
    {
        std::cout << "Warning: CLAP asked for plugin_id '" << (pluginId != nullptr ? pluginId : "")
                  << "' and JuceCLAPWrapper ID is '" << ourId << "'" << std::endl;
        return nullptr;
    }

    if (host == nullptr)
        return nullptr;

    try
    {
        // Started before the processor, so the processor is built with a message thread running.
        auto eventLoop = std::make_unique<ClapEventLoop>();
        std::unique_ptr<juce::AudioProcessor> processor;

        {
            // The processor's timers may fire on that thread while it is still being built.
            const juce::MessageManagerLock mmLock;
            // createPluginFilter may return null, and that case is handled just below.
            processor.reset (createPluginFilter());
        }

        if (processor == nullptr)
            return nullptr;

        // The wrapper is not freed here. Only its clap_plugin_t is returned to the host.
        auto* wrapper = new ClapJuceWrapper (*host, std::move (eventLoop), std::move (processor));
        return wrapper->getPlugin();
    }
    catch (...)
    {
        // Any exception from the event loop, the processor or the wrapper becomes a null return,
        // so no exception crosses the C ABI.
        return nullptr;
    }
}

const clap_plugin_factory_t pluginFactory { factoryGetPluginCount, factoryGetPluginDescriptor, factoryCreatePlugin };

//==============================================================================
// Entry
bool CLAP_ABI entryInit (const char*) { return true; }
void CLAP_ABI entryDeinit() {}

// Only the plug-in factory id is answered; a null id or any other factory id gets nullptr.
const void* CLAP_ABI entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;

    return nullptr;
}
} // namespace

#if JUCE_WINDOWS
    #ifndef NOMINMAX
        #define NOMINMAX 1
    #endif
    #include <windows.h>

// The framework registers its window classes and hooks with the module it lives in: this DLL,
// not the host's program.
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID);
// The handle is recorded only on process attach; every other reason just returns TRUE.
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);

    return TRUE;
}
#endif

// The host looks this exported symbol up by name to find the version and the three entry
// functions.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    clapVersionReported,
    entryInit,
    entryDeinit,
    entryGetFactory
};
