#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a component's drawing, its children's included, in an image, and draws that image
    when the component is painted, so that a repaint which changes nothing costs one image copy.

    Install it with juce::Component::setCachedComponentImage; the component then owns it. A
    repaint within the component marks its area to be drawn anew into the image at the next
    paint and goes on to the window, unless it falls inside the area of a ScopedUnchangedArea:
    the caller vouches that such repaints change no pixel, so while there is an image they end
    here, with nothing to draw. A ScopedRepaintBatch sends a run of repaints on to the window
    together, so that adjoining areas are drawn in one piece.

    The image is used only where the drawing maps whole pixels to whole pixels: a whole-number
    display scale, whole-pixel offsets, and whole-number scales on any transformed component
    inside. It is drawn at the window's own placement of the component, pixel for pixel on the
    window's target, because the renderer's rounding depends on where a drawing lands even at
    whole-pixel offsets; a paint at another placement draws the image anew, and from then on it
    copies one to one into the window. At any other scale, or while the component is
    translucent or has an effect, the component paints itself directly, as it does without the
    cache. The framework's software renderer tells the placement; any other renderer is taken
    to place the component at its target's origin. Message thread only.
*/
class ComponentImageCache : public juce::CachedComponentImage
{
public:
    explicit ComponentImageCache (juce::Component& owner);
    ~ComponentImageCache() override;

    /** The cache installed on a component, if it has one. */
    static ComponentImageCache* of (juce::Component&);

    /** While it exists, repaints that lie within the given area (in the owner's coordinates)
        leave the image and the window as they are: for repaints that are known to draw exactly
        the same pixels. A null cache makes it do nothing.
    */
    class ScopedUnchangedArea
    {
    public:
        ScopedUnchangedArea (ComponentImageCache* cache, juce::Rectangle<int> area);
        ~ScopedUnchangedArea();

    private:
        ComponentImageCache* cache;
        juce::Rectangle<int> previousArea;

        JUCE_DECLARE_NON_COPYABLE (ScopedUnchangedArea)
    };

    /** While it exists, repaints within the component are held back; when the outermost one
        ends they go on to the window, each area exactly as asked for, but joined where they
        touch. A null cache makes it do nothing.
    */
    class ScopedRepaintBatch
    {
    public:
        explicit ScopedRepaintBatch (ComponentImageCache* cache);
        ~ScopedRepaintBatch();

    private:
        ComponentImageCache* cache;

        JUCE_DECLARE_NON_COPYABLE (ScopedRepaintBatch)
    };

    /** The kept drawing; null before the first paint and while the component paints itself directly. */
    const juce::Image& getImage() const noexcept { return image; }

    /** The areas, in the owner's coordinates, that the next paint draws anew into the image. */
    const juce::RectangleList<int>& getChangedAreas() const noexcept { return changedAreas; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

private:
    //==============================================================================
    void sendHeldRepaints();

    juce::Component& owner;
    juce::Image image;
    juce::AffineTransform imagePlacement;
    bool imageOnlyTranslated = true;
    juce::RectangleList<int> changedAreas;
    juce::Rectangle<int> unchangedArea;
    int batchDepth = 0;
    juce::RectangleList<int> heldRepaints;
    bool sendingHeldRepaints = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentImageCache)
};
