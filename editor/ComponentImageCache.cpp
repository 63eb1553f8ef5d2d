#include "ComponentImageCache.h"

#include "ExactlyEqual.h"

#include <cmath>
#include <utility>

namespace
{
// Past this many image pixels the component paints itself directly rather than hold a huge image.
constexpr juce::int64 maximumImagePixels = 4096 * 4096;

// Beyond this many separate changed areas they are merged into the whole component.
constexpr int maximumChangedAreas = 64;

// The image reaches this far past the component on every side, in the component's pixels, so
// that no edge of the component's drawing falls on an edge of the image: the renderer treats
// the last pixels of an image differently from pixels inside one (JUCE 8 leaves the last
// column a grey level darker), and the image must match the drawing inside the window.
constexpr int imageMargin = 1;

bool isWholePixelTransform (const juce::AffineTransform& t)
{
    const auto whole = [] (float x)
    { return exactlyEqual (x, std::round (x)); };

    return exactlyEqual (t.mat01, 0.0f) && exactlyEqual (t.mat10, 0.0f) && exactlyEqual (t.mat11, t.mat00) && t.mat00 >= 1.0f
           && whole (t.mat00) && whole (t.mat02) && whole (t.mat12);
}

/** True if everything visible inside the component is placed by whole-pixel offsets and scales.
    Only then is the drawing the same wherever it lands in the window: at a fractional scale the
    renderer's rounding depends on the drawing's position, so a kept image would not match. */
bool drawsOnWholePixels (const juce::Component& component)
{
    for (auto* child : component.getChildren())
        if (child->isVisible()
            && ((child->isTransformed() && ! isWholePixelTransform (child->getTransform())) || ! drawsOnWholePixels (*child)))
            return false;

    return true;
}
} // namespace

ComponentImageCache::ComponentImageCache (juce::Component& c)
    : owner (c)
{
}

ComponentImageCache::~ComponentImageCache() = default;

ComponentImageCache* ComponentImageCache::of (juce::Component& component)
{
    return dynamic_cast<ComponentImageCache*> (component.getCachedComponentImage());
}

ComponentImageCache::ScopedUnchangedArea::ScopedUnchangedArea (ComponentImageCache* c, juce::Rectangle<int> area)
    : cache (c)
{
    if (cache != nullptr)
        previousArea = std::exchange (cache->unchangedArea, area);
}

ComponentImageCache::ScopedUnchangedArea::~ScopedUnchangedArea()
{
    if (cache != nullptr)
        cache->unchangedArea = previousArea;
}

ComponentImageCache::ScopedRepaintBatch::ScopedRepaintBatch (ComponentImageCache* c)
    : cache (c)
{
    if (cache != nullptr)
        ++cache->batchDepth;
}

ComponentImageCache::ScopedRepaintBatch::~ScopedRepaintBatch()
{
    if (cache != nullptr && --cache->batchDepth == 0)
        cache->sendHeldRepaints();
}

//==============================================================================
void ComponentImageCache::paint (juce::Graphics& g)
{
    const auto bounds = owner.getLocalBounds();
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto wholeScale = juce::roundToInt (scale);
    const auto imageBounds = bounds.expanded (imageMargin) * wholeScale;

    // Only a whole-pixel scale copies the image one to one into the window; anything else would
    // resample it. Translucency and effects are left to the framework's own painting.
    if (wholeScale < 1
        || ! exactlyEqual (scale, (float) wholeScale)
        || bounds.isEmpty()
        || (juce::int64) imageBounds.getWidth() * imageBounds.getHeight() > maximumImagePixels
        || owner.getAlpha() < 1.0f
        || owner.getComponentEffect() != nullptr
        || ! drawsOnWholePixels (owner))
    {
        releaseResources();
        owner.paintEntireComponent (g, false);
        return;
    }

    const auto opaque = owner.isOpaque();

    if (image.isNull()
        || image.getBounds() != imageBounds.withZeroOrigin()
        || imageScale != wholeScale
        || image.hasAlphaChannel() == opaque)
    {
        // An opaque component covers every pixel, so its image needs no alpha and copies faster.
        image = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB,
                             imageBounds.getWidth(),
                             imageBounds.getHeight(),
                             true,
                             juce::SoftwareImageType());
        imageScale = wholeScale;
        changedAreas = bounds;
    }

    if (! changedAreas.isEmpty())
    {
        if (! opaque)
            for (const auto& area : changedAreas)
                image.clear (area.translated (imageMargin, imageMargin) * wholeScale);

        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (juce::AffineTransform::translation ((float) imageMargin, (float) imageMargin)
                                        .scaled ((float) wholeScale));

        if (imageGraphics.reduceClipRegion (changedAreas))
            owner.paintEntireComponent (imageGraphics, false);

        changedAreas.clear();
    }

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (bounds);
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / (float) wholeScale)
                                       .translated ((float) -imageMargin, (float) -imageMargin));
}

bool ComponentImageCache::invalidateAll()
{
    return invalidate (owner.getLocalBounds());
}

bool ComponentImageCache::invalidate (const juce::Rectangle<int>& area)
{
    // A held repaint on its way to the window: its area was marked when it came in.
    if (sendingHeldRepaints)
        return true;

    // A repaint that changes no pixel of the kept image has nothing to draw, here or in the
    // window, which already shows that image.
    if (image.isValid() && ! unchangedArea.isEmpty() && unchangedArea.contains (area))
        return false;

    // Without an image the next paint draws everything anew anyway.
    if (image.isValid())
    {
        changedAreas.add (area);

        if (changedAreas.getNumRectangles() > maximumChangedAreas)
            changedAreas = changedAreas.getBounds();
    }

    if (batchDepth > 0)
    {
        // Overlaps are left for the window to sort out, as it does for repaints that come one
        // by one; the list keeps its storage from one batch to the next.
        heldRepaints.addWithoutMerging (area);
        return false;
    }

    return true;
}

void ComponentImageCache::sendHeldRepaints()
{
    // Joining areas that touch leaves exactly the same pixels to repaint, in fewer pieces, and
    // the window then clears, draws and sends each piece once.
    heldRepaints.consolidate();

    const juce::ScopedValueSetter<bool> sending (sendingHeldRepaints, true);

    for (const auto& area : heldRepaints)
        owner.repaint (area);

    heldRepaints.clear();
}

void ComponentImageCache::releaseResources()
{
    image = {};
    imageScale = 0;
    changedAreas.clear();
}
