/*
 * Implements clap.gui by embedding the processor's editor in a host-supplied native window (Win32
 * or X11, never floating). guiCreate builds a ClapEditorHolder that owns the editor and keeps its
 * own size equal to the editor's scaled size; guiSetParent places it in the host window, show and
 * hide toggle visibility, and guiDestroy deletes it under the message-manager lock. Sizes flow
 * both ways. A host set_size resizes the holder, which then resizes the editor; an editor that
 * resizes itself makes the holder fit and ask the host through guiEditorResized. The scale comes
 * from gui.set_scale or, on per-monitor-DPI Windows builds, from polling the parent window.
 */
#include "ClapEventLoop.h"
#include "ClapJuceWrapper.h"

#include <cstring>
#include <numeric>

#if JUCE_WINDOWS
    #ifndef NOMINMAX
        #define NOMINMAX 1
    #endif
    #include <windows.h>

    #if JUCE_MAJOR_VERSION >= 8
        #include <juce_gui_basics/native/juce_WindowsHooks_windows.h>

using FrameworkWindowsHooks = juce::detail::WindowsHooks;
    #else
        #include <juce_audio_plugin_client/utility/juce_WindowsHooks.h>

using FrameworkWindowsHooks = juce::WindowsHooks;
    #endif

    // Following the window's DPI is enabled only on Windows builds that are per-monitor DPI aware.
    #define HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI JUCE_WIN_PER_MONITOR_DPI_AWARE
#else
    #define HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI 0
#endif

#if HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI
namespace juce
{
// The framework's Windows peer code: the DPI scale of a window, 1 when it cannot tell.
double getScaleFactorForWindow (HWND);
} // namespace juce

//==============================================================================
/**
    Without a scale from the host, the editor follows the DPI of the host's window, as the
    framework's VST3 wrapper does: once at the start, before embedding, so the first size is
    right, then twice a second, so that a move to another monitor rescales the editor.
*/
class WindowScaleFollower final : private juce::Timer
{
public:
    WindowScaleFollower (HWND windowToFollow, float currentScale, std::function<void (float)> applyScale)
        : window (windowToFollow)
        , scale (currentScale)
        , apply (std::move (applyScale))
    {
        timerCallback();
        startTimer (500);
    }

    // The timer is stopped before the window and callback members are destroyed.
    ~WindowScaleFollower() override { stopTimer(); }

private:
    void timerCallback() override
    {
        const auto windowScale = (float) juce::getScaleFactorForWindow (window);

        // The positive check guards the call against a zero or negative result. An unchanged scale
        // skips apply, so the editor is not laid out again every 500 ms. For example, a move from
        // a 100% to a 150% monitor gives 1.5 against 1.0, so apply(1.5) runs once.
        if (windowScale > 0.0f && ! juce::approximatelyEqual (windowScale, scale))
        {
            scale = windowScale;
            apply (scale);
        }
    }

    HWND window;
    float scale;
    std::function<void (float)> apply;
};
#endif

// Windows, like X11, sizes embedded windows in physical pixels.
#if JUCE_WINDOWS
static constexpr const char* nativeWindowApi = CLAP_WINDOW_API_WIN32;
#else
static constexpr const char* nativeWindowApi = CLAP_WINDOW_API_X11;
#endif

//==============================================================================
/**
    Holds the processor's editor inside the host's window. Its size is always the editor's
    size as the host sees it (scale applied); it tells the wrapper when the editor resizes itself.
*/
class ClapEditorHolder final : public juce::Component
{
public:
    ClapEditorHolder (ClapJuceWrapper& w, juce::AudioProcessor& processor, float scale)
        : wrapper (w)
    {
        setOpaque (true);
        // createEditorIfNeeded may return null; the holder then stays empty and guiCreate discards
        // it.
        editor.reset (processor.createEditorIfNeeded());

        if (editor == nullptr)
            return;

        editor->setScaleFactor (scale);
        addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);

        // resizingSelf keeps resized() from pushing this first size back onto the editor.
        const juce::ScopedValueSetter<bool> fitting (resizingSelf, true);
        setBounds (getSizeToContainEditor());
    }

    ~ClapEditorHolder() override
    {
        if (editor != nullptr)
        {
            // Open menus are dismissed, and the processor is told the editor is going, before the
            // unique_ptr deletes it.
            juce::PopupMenu::dismissAllActiveMenus();
            editor->processor.editorBeingDeleted (editor.get());
        }
    }

    bool hasEditor() const noexcept { return editor != nullptr; }
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    juce::Rectangle<int> getSizeToContainEditor() const
    {
        if (editor == nullptr)
            return {};

        // getLocalArea maps the editor's bounds through its scale transform. An editor of 400x300
        // at scale 1.5 gives 600x450.
        return getLocalArea (editor.get(), editor->getLocalBounds()).withPosition (0, 0);
    }

    void setEditorScale (float scale)
    {
        if (editor == nullptr)
            return;

        // The editor's local (unscaled) size is kept; only its transform changes, so the holder
        // then grows or shrinks by the new scale.
        const auto editorBounds = editor->getLocalBounds();

        {
            // resizingEditor stops childBoundsChanged from reacting mid-change; one explicit fit
            // follows instead.
            const juce::ScopedValueSetter<bool> resizingChild (resizingEditor, true);
            editor->setScaleFactor (scale);
            editor->setBounds (editorBounds);
        }

        fitToEditorAndTellHost();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void resized() override
    {
        // A resize the holder makes to fit the editor must not resize the editor in turn, or the
        // two would feed each other.
        if (editor == nullptr || resizingSelf)
            return;

        const juce::ScopedValueSetter<bool> resizingChild (resizingEditor, true);
        // This is the host-driven path: the holder's size is mapped back into editor units. A
        // holder of 600x450 at scale 1.5 gives an editor of 400x300.
        editor->setBounds (editor->getLocalArea (this, getLocalBounds()).withPosition (0, 0));
    }

    void childBoundsChanged (juce::Component*) override
    {
        // Only changes the editor makes on its own reach the host; changes made from here are
        // masked by resizingEditor.
        if (! resizingEditor)
            fitToEditorAndTellHost();
    }

#if HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI
    void followScaleOf (HWND window, float currentScale)
    {
        // Each call replaces any earlier follower, which stops that follower's timer.
        scaleFollower = std::make_unique<WindowScaleFollower> (window, currentScale, [this] (float scale)
                                                               { setEditorScale (scale); });
    }

    void stopFollowingScale() { scaleFollower.reset(); }
#endif

private:
    void fitToEditorAndTellHost()
    {
        const auto bounds = getSizeToContainEditor();

        // An unchanged size sends no request to the host.
        if (bounds.getWidth() == getWidth() && bounds.getHeight() == getHeight())
            return;

        {
            const juce::ScopedValueSetter<bool> fitting (resizingSelf, true);
            setSize (bounds.getWidth(), bounds.getHeight());
        }

        // The host is told only after the holder already has the new size.
        wrapper.guiEditorResized (bounds.getWidth(), bounds.getHeight());
    }

    ClapJuceWrapper& wrapper;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // resizingSelf is true while the holder sizes itself; resizingEditor is true while the holder
    // sizes the editor.
    bool resizingSelf = false, resizingEditor = false;

#if HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI
    std::unique_ptr<WindowScaleFollower> scaleFollower;
#endif

#if JUCE_WINDOWS
    // Hands key presses and mouse-wheel moves to the editor, which the host's message
    // loop would otherwise keep for itself.
    FrameworkWindowsHooks hooks;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClapEditorHolder)
};

void ClapJuceWrapper::EditorHolderDeleter::operator() (ClapEditorHolder* holder) const noexcept
{
    // Destroying the components needs the message-manager lock; this runs whenever editorHolder is
    // reset or destroyed.
    const juce::MessageManagerLock mmLock;
    delete holder;
}

//==============================================================================
// clap.gui
namespace
{
bool CLAP_ABI onGuiIsApiSupported (const clap_plugin_t* p, const char* api, bool isFloating)
{
    return ClapJuceWrapper::fromPlugin (p).guiIsApiSupported (api, isFloating);
}

bool CLAP_ABI onGuiGetPreferredApi (const clap_plugin_t* p, const char** api, bool* isFloating)
{
    return ClapJuceWrapper::fromPlugin (p).guiGetPreferredApi (api, isFloating);
}

bool CLAP_ABI onGuiCreate (const clap_plugin_t* p, const char* api, bool isFloating)
{
    return ClapJuceWrapper::fromPlugin (p).guiCreate (api, isFloating);
}

void CLAP_ABI onGuiDestroy (const clap_plugin_t* p) { ClapJuceWrapper::fromPlugin (p).guiDestroy(); }
bool CLAP_ABI onGuiSetScale (const clap_plugin_t* p, double scale) { return ClapJuceWrapper::fromPlugin (p).guiSetScale (scale); }

bool CLAP_ABI onGuiGetSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
{
    // Null out-pointers are rejected here, so the members work only with references.
    return width != nullptr && height != nullptr && ClapJuceWrapper::fromPlugin (p).guiGetSize (*width, *height);
}

bool CLAP_ABI onGuiCanResize (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).guiCanResize(); }

bool CLAP_ABI onGuiGetResizeHints (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
{
    return hints != nullptr && ClapJuceWrapper::fromPlugin (p).guiGetResizeHints (*hints);
}

bool CLAP_ABI onGuiAdjustSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
{
    return width != nullptr && height != nullptr && ClapJuceWrapper::fromPlugin (p).guiAdjustSize (*width, *height);
}

bool CLAP_ABI onGuiSetSize (const clap_plugin_t* p, uint32_t width, uint32_t height)
{
    return ClapJuceWrapper::fromPlugin (p).guiSetSize (width, height);
}

bool CLAP_ABI onGuiSetParent (const clap_plugin_t* p, const clap_window_t* window)
{
    return window != nullptr && ClapJuceWrapper::fromPlugin (p).guiSetParent (*window);
}

// Only embedded windows are offered, so there is nothing to keep above or to title.
bool CLAP_ABI onGuiSetTransient (const clap_plugin_t*, const clap_window_t*) { return false; }
// Hosts may suggest a title, but an embedded window has none to set.
void CLAP_ABI onGuiSuggestTitle (const clap_plugin_t*, const char*) {}

bool CLAP_ABI onGuiShow (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).guiShow(); }
bool CLAP_ABI onGuiHide (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).guiHide(); }

// A null api string never matches.
bool isNativeApi (const char* api) noexcept { return api != nullptr && std::strcmp (api, nativeWindowApi) == 0; }

// Sizes the host can ask for are bounded, so the arithmetic below stays in range.
constexpr uint32_t maxWindowSide = 1u << 15;
} // namespace

// The field order must follow clap_plugin_gui_t, because aggregate initialisation assigns by
// position.
const clap_plugin_gui_t ClapJuceWrapper::guiExtension {
    onGuiIsApiSupported,
    onGuiGetPreferredApi,
    onGuiCreate,
    onGuiDestroy,
    onGuiSetScale,
    onGuiGetSize,
    onGuiCanResize,
    onGuiGetResizeHints,
    onGuiAdjustSize,
    onGuiSetSize,
    onGuiSetParent,
    onGuiSetTransient,
    onGuiSuggestTitle,
    onGuiShow,
    onGuiHide
};

//==============================================================================
bool ClapJuceWrapper::guiIsApiSupported (const char* api, bool isFloating) const noexcept
{
    // This only reports a wrong thread and still answers, because it touches no editor.
    expectMainThread ("gui.is_api_supported");
    return isNativeApi (api) && ! isFloating && processor->hasEditor();
}

bool ClapJuceWrapper::guiGetPreferredApi (const char** api, bool* isFloating) const noexcept
{
    expectMainThread ("gui.get_preferred_api");

    if (api == nullptr || isFloating == nullptr)
        return false;

    *api = nativeWindowApi;
    *isFloating = false;
    return true;
}

bool ClapJuceWrapper::guiCreate (const char* api, bool isFloating) noexcept
{
    if (isCalledOffMainThread ("gui.create"))
        return false;

    // A second create is refused while an editor exists, as is any floating or non-native request.
    if (editorHolder != nullptr || ! guiIsApiSupported (api, isFloating))
        return false;

    // The calling thread claims the message-thread role before the lock, so the editor is built on
    // the thread that then dispatches its messages.
    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();

    try
    {
        const juce::MessageManagerLock mmLock;
        // The holder starts at guiScale, which is 1.0 until the host calls set_scale.
        editorHolder.reset (new ClapEditorHolder (*this, *processor, (float) guiScale));

        if (! editorHolder->hasEditor())
        {
            editorHolder.reset();
            return false;
        }
    }
    catch (...)
    {
        return false;
    }

    return true;
}

void ClapJuceWrapper::guiDestroy() noexcept
{
    if (isCalledOffMainThread ("gui.destroy"))
        return;

    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();
    editorHolder.reset();
}

bool ClapJuceWrapper::guiSetScale (double scale) noexcept
{
    if (isCalledOffMainThread ("gui.set_scale"))
        return false;

    // The negated comparison also rejects NaN; zero, negative values and anything above 16 are
    // refused too.
    if (! (scale > 0.0) || scale > 16.0)
        return false;

    guiScale = scale;
#if JUCE_WINDOWS
    // Once the host supplies a scale, guiSetParent no longer starts following the window's DPI.
    guiScaleFromHost = true;
#endif

    if (editorHolder != nullptr)
    {
        const juce::MessageManagerLock mmLock;
#if HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI
        // A host scale overrides any DPI following already running.
        editorHolder->stopFollowingScale();
#endif
        editorHolder->setEditorScale ((float) scale);
    }

    return true;
}

bool ClapJuceWrapper::guiGetSize (uint32_t& width, uint32_t& height) const noexcept
{
    if (isCalledOffMainThread ("gui.get_size"))
        return false;

    if (editorHolder == nullptr)
        return false;

    const juce::MessageManagerLock mmLock;
    const auto bounds = editorHolder->getSizeToContainEditor();
    // Negative widths or heights are clamped to 0 before the unsigned cast.
    width = (uint32_t) juce::jmax (0, bounds.getWidth());
    height = (uint32_t) juce::jmax (0, bounds.getHeight());
    return true;
}

bool ClapJuceWrapper::guiCanResize() const noexcept
{
    if (isCalledOffMainThread ("gui.can_resize"))
        return false;

    if (editorHolder == nullptr)
        return false;

    const juce::MessageManagerLock mmLock;
    // A non-null holder always has an editor, because guiCreate discards holders without one.
    return editorHolder->getEditor()->isResizable();
}

bool ClapJuceWrapper::guiGetResizeHints (clap_gui_resize_hints_t& hints) const noexcept
{
    if (isCalledOffMainThread ("gui.get_resize_hints"))
        return false;

    // guiCanResize repeats the thread check and takes and releases its own lock before this one.
    if (! guiCanResize())
        return false;

    const juce::MessageManagerLock mmLock;
    hints = {};
    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;

    if (auto* constrainer = editorHolder->getEditor()->getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();

        if (ratio > 0.0)
        {
            // The ratio as a reduced fraction of whole numbers, 1:1 for a square editor.
            constexpr int denominator = 1000;
            // A ratio of 1.5 gives 1500/1000; the gcd of 500 reduces it to 3:2. The jmax keeps a
            // tiny ratio from giving a zero width.
            const auto numerator = juce::jmax (1, juce::roundToInt (ratio * denominator));
            const auto divisor = std::gcd (numerator, denominator);

            hints.preserve_aspect_ratio = true;
            hints.aspect_ratio_width = (uint32_t) (numerator / divisor);
            hints.aspect_ratio_height = (uint32_t) (denominator / divisor);
        }
    }

    return true;
}

bool ClapJuceWrapper::guiAdjustSize (uint32_t& width, uint32_t& height) const noexcept
{
    if (isCalledOffMainThread ("gui.adjust_size"))
        return false;

    if (! guiCanResize())
        return false;

    const juce::MessageManagerLock mmLock;
    auto* editor = editorHolder->getEditor();
    auto* constrainer = editor->getConstrainer();

    // Without a constrainer, any size is accepted unchanged.
    if (constrainer == nullptr)
        return true;

    // Work in the editor's own units, then map the result back through its scale.
    const auto requested = editor->getLocalArea (editorHolder.get(),
                                                 juce::Rectangle<float> ((float) juce::jmin (width, maxWindowSide),
                                                                         (float) juce::jmin (height, maxWindowSide)));

    const auto minW = (float) constrainer->getMinimumWidth();
    const auto maxW = (float) constrainer->getMaximumWidth();
    const auto minH = (float) constrainer->getMinimumHeight();
    const auto maxH = (float) constrainer->getMaximumHeight();

    auto w = juce::jlimit (minW, maxW, requested.getWidth());
    auto h = juce::jlimit (minH, maxH, requested.getHeight());

    if (const auto ratio = (float) constrainer->getFixedAspectRatio(); ratio > 0.0f)
    {
        // Shrink the side that is too long for the ratio, so the result fits the request.
        if (w / h > ratio)
        {
            w = h * ratio;

            // If the shortened side leaves its limits, it is clamped and the other side is
            // recomputed, which can then exceed the request.
            if (w < minW || w > maxW)
            {
                w = juce::jlimit (minW, maxW, w);
                h = w / ratio;
            }
        }
        else
        {
            h = w / ratio;

            if (h < minH || h > maxH)
            {
                h = juce::jlimit (minH, maxH, h);
                w = h * ratio;
            }
        }
    }

    // The result is mapped back through the editor's scale into host pixels.
    const auto adjusted = editorHolder->getLocalArea (editor, juce::Rectangle<float> (w, h));
    // Rounding never reports a side below 1.
    width = (uint32_t) juce::jmax (1, juce::roundToInt (adjusted.getWidth()));
    height = (uint32_t) juce::jmax (1, juce::roundToInt (adjusted.getHeight()));
    return true;
}

bool ClapJuceWrapper::guiSetSize (uint32_t width, uint32_t height) noexcept
{
    if (isCalledOffMainThread ("gui.set_size"))
        return false;

    // Zero sizes and sizes beyond maxWindowSide are refused, so the int casts below stay in range.
    if (editorHolder == nullptr || width == 0 || height == 0 || width > maxWindowSide || height > maxWindowSide)
        return false;

    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();
    const juce::MessageManagerLock mmLock;
    editorHolder->setSize ((int) width, (int) height);

    // updateBounds passes the new size on to the native window that is already embedded.
    if (auto* peer = editorHolder->getPeer())
        peer->updateBounds();

    // The editor's size travels with the state.
    if (hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (&host);

    return true;
}

bool ClapJuceWrapper::guiSetParent (const clap_window_t& window) noexcept
{
    if (isCalledOffMainThread ("gui.set_parent"))
        return false;

#if JUCE_WINDOWS
    auto* parent = window.win32;
#else
    // On X11 the window id is carried as a pointer-sized handle for addToDesktop.
    auto* parent = reinterpret_cast<void*> (window.x11);
#endif

    // A null api string is accepted as the native API; a null parent is refused.
    if (editorHolder == nullptr || (window.api != nullptr && ! isNativeApi (window.api)) || parent == nullptr)
        return false;

    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();
    const juce::MessageManagerLock mmLock;

#if HARROWMERE_CLAP_FOLLOWS_WINDOW_DPI
    // The window's DPI is followed only while the host has given no scale of its own.
    if (! guiScaleFromHost)
        editorHolder->followScaleOf (static_cast<HWND> (parent), (float) guiScale);
#endif

    // Passing the host window as the native parent embeds the holder in it rather than opening a
    // top-level window.
    editorHolder->addToDesktop (0, parent);
    // Success means the holder got a native peer.
    return editorHolder->isOnDesktop();
}

bool ClapJuceWrapper::guiShow() noexcept
{
    if (isCalledOffMainThread ("gui.show"))
        return false;

    if (editorHolder == nullptr)
        return false;

    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();
    const juce::MessageManagerLock mmLock;
    editorHolder->setVisible (true);
    return true;
}

bool ClapJuceWrapper::guiHide() noexcept
{
    if (isCalledOffMainThread ("gui.hide"))
        return false;

    if (editorHolder == nullptr)
        return false;

    eventLoop->makeCurrentThreadTheMessageThreadIfAttached();
    const juce::MessageManagerLock mmLock;
    editorHolder->setVisible (false);
    return true;
}

void ClapJuceWrapper::guiEditorResized (int width, int height) noexcept
{
    // The host is asked only for positive sizes, and its answer is not checked.
    if (hostGui != nullptr && hostGui->request_resize != nullptr && width > 0 && height > 0)
        hostGui->request_resize (&host, (uint32_t) width, (uint32_t) height);

    // mark_dirty is called only when the calling thread is the host's main thread.
    if (hostState != nullptr && hostState->mark_dirty != nullptr && isHostMainThread())
        hostState->mark_dirty (&host);
}
