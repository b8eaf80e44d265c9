#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

//==============================================================================
// The 7-pixel readout font: where each glyph sits in the font strip and how the pen moves.
namespace qvfont
{
struct Glyph
{
    char ch;
    std::int32_t srcX;
    std::int32_t width;
    std::int32_t xOffset;
    float advance;
};

constexpr int kNumGlyphs = 18;
constexpr int kGlyphRows = 7;

// Searched in this order; the first entry with a matching character wins.
inline constexpr Glyph kG[kNumGlyphs] = {
    { '0', 0, 5, 0, 6.0f },
    { '1', 6, 3, 1, 5.0f },
    { '2', 10, 5, 0, 6.0f },
    { '3', 16, 5, 0, 6.0f },
    { '4', 22, 5, 0, 6.0f },
    { '5', 28, 5, 0, 6.0f },
    { '6', 34, 5, 0, 6.0f },
    { '7', 40, 5, 0, 6.0f },
    { '8', 46, 5, 0, 6.0f },
    { '9', 52, 5, 0, 6.0f },
    { '+', 58, 5, 0, 6.0f },
    { '-', 64, 4, 0, 5.0f },
    { '%', 69, 6, 0, 7.0f },
    { '.', 76, 2, 0, 3.0f },
    { 'K', 79, 6, 0, 7.0f },
    { 'O', 86, 6, 0, 7.0f },
    { 'F', 93, 5, 0, 6.0f },
    { '/', 99, 3, 0, 4.0f },
};
} // namespace qvfont

//==============================================================================
// The pixel-art panel: 528 x 288 panel pixels shown at an integer zoom factor. Every live
// change is written pixel by pixel into a copy of the background, then painted enlarged
// with nearest-neighbour sampling.
class QVEditor : public juce::AudioProcessorEditor,
                 public juce::Timer
{
public:
    static constexpr float kCX[4] = { 155.5f, 255.5f, 355.5f, 455.5f };
    static constexpr float kCY = 151.0f;
    static constexpr std::uint32_t kCol[4] = { 0xFFFF9900, 0xFFFFCC99, 0xFFCC6666, 0xFFCC99CC };
    static constexpr float kDotR = 34.82f;
    static constexpr float kStartDeg = 241.4f;
    static constexpr float kSweepDeg = 302.8f;

    // One ring pixel that can be lit; t is its position along the arc (0 at the start, 1 at the end).
    struct LanePx
    {
        std::int16_t x;
        std::int16_t y;
        float t;
    };

    explicit QVEditor (QVProcessor&);
    ~QVEditor() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // Knob under a point in window pixels, or -1.
    int knobAt (juce::Point<int> p) const;
    // Knob position 0..1: the raw value, or (semitones + 12) / 24 for speed.
    float knobValue (int knob) const;
    // Clamps (and for speed snaps to a whole semitone) and sends the position to the host.
    void setKnobValue (int knob, float v);

private:
    friend struct QVEditorTestAccess;

    void rebuild();
    void dimRect (juce::Rectangle<int> rect);
    void drawPixelText (juce::Image& target, const juce::String& text, float centreX, float centreY,
                        juce::Colour colour) const;

    int zoomFactor() const;
    juce::PopupMenu zoomMenu() const;
    void showZoomMenu();
    static void zoomMenuChosen (juce::Component::SafePointer<QVEditor> editor, int result);

    QVProcessor& processor;
    juce::Image baseImage;
    juce::Image canvas;
    juce::Image fontImage;
    juce::Image dotImages[4];
    std::vector<LanePx> lanes[4];
    float lastValue[4] = { -1.0f, -1.0f, -1.0f, -1.0f };
    bool lastBypass = false;
    bool lastSync = false;
    std::int32_t lastRepeats = -1;
    std::int32_t lastDivision = -2;
    std::int32_t dragKnob = -1;
    float dragStartValue = 0.0f;
    std::int32_t dragStartY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVEditor)
};
