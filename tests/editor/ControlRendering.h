#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// Helpers for the control tests: paint a component into an image, with no window, and read
// colours back as "#aarrggbb" strings so that failures print readably.
namespace ControlRendering
{
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

/** A transparent image of a component's size at a display scale, of the kind windows paint into. */
inline juce::Image transparentImageFor (const juce::Component& component, float scale)
{
    return { juce::Image::ARGB,
             juce::roundToInt ((float) component.getWidth() * scale),
             juce::roundToInt ((float) component.getHeight() * scale),
             true,
             juce::SoftwareImageType() };
}

/** Paints a component at a display scale, as a window on such a display does: its children are
    painted the framework's way, through the cached image of any child that has one. */
inline juce::Image renderAtScale (juce::Component& component, float scale)
{
    auto image = transparentImageFor (component, scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

/** The same picture as renderAtScale of the child's parent, but with the child painting itself
    and its children directly, as it does without a cached image. */
inline juce::Image renderChildDirectly (juce::Component& child, float scale)
{
    auto image = transparentImageFor (*child.getParentComponent(), scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (child.getBounds());
    g.setOrigin (child.getPosition());
    child.paintEntireComponent (g, false);
    return image;
}

inline std::string hex (juce::Colour colour)
{
    return "#" + juce::String::toHexString (colour.getARGB()).paddedLeft ('0', 8).toStdString();
}

inline std::string pixel (const juce::Image& image, int x, int y)
{
    return hex (image.getPixelAt (x, y));
}

/** The most opaque pixel of an area, and of those the brightest, as "#aarrggbb": on a transparent
    or darker background, a pixel that the drawing covers fully. */
inline std::string brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto strength = [] (juce::Colour c)
    { return c.getAlpha() * 256 + c.getRed(); };

    auto brightest = image.getPixelAt (area.getX(), area.getY());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (strength (image.getPixelAt (x, y)) > strength (brightest))
                brightest = image.getPixelAt (x, y);

    return hex (brightest);
}

/** Empty if two images are alike within an area, otherwise how many pixels differ and the first. */
inline std::string differences (const juce::Image& expected, const juce::Image& actual, juce::Rectangle<int> area)
{
    int count = 0;
    std::string first;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (expected.getPixelAt (x, y) != actual.getPixelAt (x, y) && count++ == 0)
                first = " (first at " + std::to_string (x) + ", " + std::to_string (y) + ": "
                        + pixel (actual, x, y) + " instead of " + pixel (expected, x, y) + ")";

    return count == 0 ? std::string() : std::to_string (count) + " pixels differ" + first;
}

/** The rows of an area that hold any pixel differing from the given background colour. */
inline juce::Range<int> inkRows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Range<int> rows;
    bool found = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                rows = found ? rows.getUnionWith (juce::Range<int> (y, y + 1)) : juce::Range<int> (y, y + 1);
                found = true;
            }

    return rows;
}
} // namespace ControlRendering
