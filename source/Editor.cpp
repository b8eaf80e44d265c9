#include "Editor.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
// Click areas of the buttons, in panel pixels.
const juce::Rectangle<int> kPlusRect { 320, 247, 31, 27 };
const juce::Rectangle<int> kMinusRect { 174, 247, 31, 27 };
const juce::Rectangle<int> kSyncRect { 352, 246, 81, 29 };
const juce::Rectangle<int> kBypassRect { 430, 246, 81, 29 };

constexpr double kPi = 3.14159265358979; // to 14 decimals: the arcs and dots were laid out with it
constexpr int kNumKnobs = 4;
constexpr float kKnobTolerance = 0.0005f;

// The repeats bar: ten segments of 6 x 27 px, 11 px apart.
constexpr int kBarLeft = 210;
constexpr int kBarTop = 247;
constexpr int kBarPitch = 11;
constexpr int kBarSegmentWidth = 6;
constexpr int kBarSegmentHeight = 27;
constexpr int kBarSegments = 10;
const juce::Colour kLitSegment { 0xFFFFCC99 };
const juce::Colour kUnlitSegment { 0xFF646464 };

// The repeats bar's click cells are wider than its painted segments.
constexpr int kBarHitLeft = 208;
constexpr int kBarHitRight = 317;
constexpr int kBarHitTop = 245;
constexpr int kBarHitBottom = 275;
constexpr int kBarHitCell = 11;

// Each knob owns the 93 x 93 box 46 px either side of its centre: its ring is scanned and its
// presses are caught there. Its dot, a 15 x 15 sprite, circles a centre one row below the readout's.
constexpr int kKnobBoxHalf = 46;
constexpr int kDotCentreY = 152;
constexpr int kDotSize = 15;
constexpr int kDotHalf = 7;

// The dot sprites' discs in dots.png: one per knob, 100 px apart, from (131, 186). Of each disc only
// the firm (alpha above one half) pixels that are not near-white (channel sum at most 719, just under
// 3 x 240) are kept, so the sprite has no soft or white fringe.
constexpr int kDotSheetLeft = 131;
constexpr int kDotSheetTop = 186;
constexpr int kDotSheetPitch = 100;
constexpr int kDotFirmAlpha = 128;
constexpr int kDotWhiteSum = 719;

// The knobs are the first four parameters, in the same order.
const qv::ParameterInfo& knobParameter (int knob)
{
    return qv::kParameters[knob];
}

float rawValue (const juce::AudioProcessorValueTreeState& apvts, qv::param::Index index)
{
    return QVProcessor::ParameterValue (apvts, index).load();
}

const qvfont::Glyph* findGlyph (char c)
{
    for (const auto& glyph : qvfont::kG)
        if (glyph.ch == c)
            return &glyph;
    return nullptr;
}

bool isRingGrey (juce::Colour c)
{
    const auto inBand = [] (juce::uint8 channel) { return channel >= 124 && channel <= 152; };
    return inBand (c.getRed()) && inBand (c.getGreen()) && inBand (c.getBlue());
}
} // namespace

//==============================================================================
QVEditor::QVEditor (QVProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    baseImage = juce::ImageFileFormat::loadFrom (BinaryData::base_png, static_cast<size_t> (BinaryData::base_pngSize));
    fontImage = juce::ImageFileFormat::loadFrom (BinaryData::d808_7px_png, static_cast<size_t> (BinaryData::d808_7px_pngSize));
    auto sheet = juce::ImageFileFormat::loadFrom (BinaryData::dots_png, static_cast<size_t> (BinaryData::dots_pngSize));

    // Dot sprites: keep only the firm, non-white pixels of each disc, fully opaque.
    for (int i = 0; i < kNumKnobs; ++i)
    {
        dotImages[i] = juce::Image (juce::Image::ARGB, kDotSize, kDotSize, true);

        for (int j = 0; j < kDotSize; ++j)
        {
            for (int k = 0; k < kDotSize; ++k)
            {
                const auto c = sheet.getPixelAt (kDotSheetLeft + kDotSheetPitch * i + k, kDotSheetTop + j);
                if (c.getAlpha() > kDotFirmAlpha && c.getRed() + c.getGreen() + c.getBlue() <= kDotWhiteSum)
                    dotImages[i].setPixelAt (k, j, c.withAlpha (1.0f));
            }
        }
    }

    // Ring lanes: every grey pixel near a knob's centre, with its position along the arc.
    // The trigonometry runs once here so that a redraw only compares one float per pixel.
    for (int i = 0; i < kNumKnobs; ++i)
    {
        const float cx = kCX[i];
        const int xi = static_cast<int> (cx);
        const int yi = static_cast<int> (kCY);

        for (int y = yi - kKnobBoxHalf; y <= yi + kKnobBoxHalf; ++y)
        {
            for (int x = xi - kKnobBoxHalf; x <= xi + kKnobBoxHalf; ++x)
            {
                if (! isRingGrey (baseImage.getPixelAt (x, y)))
                    continue;

                const float dx = static_cast<float> (x) - cx;
                const float dy = static_cast<float> (y) - kCY;
                const float d = std::hypot (dx, dy);
                if (d < 26.0f || d > 44.0f)
                    continue;

                // Angles run from -90 (straight down, from the right) up to 270 (straight
                // down, from the left), so the wrap falls in the ring's bottom gap.
                double a = static_cast<double> (std::atan2 (-dy, dx)) * 180.0 / kPi;
                if (a < 0.0)
                    a += 360.0;
                if (a >= 270.0)
                    a -= 360.0;

                const auto t = static_cast<float> ((static_cast<double> (kStartDeg) - a) / static_cast<double> (kSweepDeg));
                lanes[i].push_back ({ static_cast<std::int16_t> (x), static_cast<std::int16_t> (y), t });
            }
        }
    }

    canvas = baseImage.createCopy();
    setSize (baseImage.getWidth() * zoomFactor(), baseImage.getHeight() * zoomFactor());
    startTimerHz (30);
}

QVEditor::~QVEditor() = default;

//==============================================================================
void QVEditor::paint (juce::Graphics& g)
{
    // The nearest-neighbour sampler picks the canvas pixel under each window pixel's corner in
    // 8-bit fixed point; at zoom 3 rounding lands exactly on block edges and would shift blocks by
    // one pixel. Nudging the image a fraction of a canvas pixel up and left keeps every sample well
    // inside its pixel, so each canvas pixel fills exactly its z x z block. The nudge leaves a sliver
    // uncovered along the right and bottom edges, where the black fill shows, as the panel does.
    constexpr float kSampleNudge = 4.0f / 256.0f;
    const auto scaleX = static_cast<float> (getWidth()) / static_cast<float> (canvas.getWidth());
    const auto scaleY = static_cast<float> (getHeight()) / static_cast<float> (canvas.getHeight());

    g.fillAll (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (canvas,
                            juce::AffineTransform::scale (scaleX, scaleY).translated (-kSampleNudge * scaleX, -kSampleNudge * scaleY),
                            false);
}

void QVEditor::timerCallback()
{
    const auto& apvts = processor.apvts;
    const auto bypass = rawValue (apvts, qv::param::bypass);
    const auto sync = rawValue (apvts, qv::param::sync);
    const auto repeats = rawValue (apvts, qv::param::repeats);
    const int division = processor.activeDivision.load();

    bool dirty = false;
    const auto update = [&dirty] (auto& cached, auto live) {
        if (cached != live)
        {
            cached = live;
            dirty = true;
        }
    };

    update (lastBypass, qv::isOn (bypass));
    update (lastSync, qv::isOn (sync));
    update (lastRepeats, static_cast<std::int32_t> (repeats));
    update (lastDivision, static_cast<std::int32_t> (division));

    // Knob values are compared with the last drawn value, so slow drifts add up until drawn.
    for (int j = 0; j < kNumKnobs; ++j)
    {
        const auto value = knobValue (j);

        if (std::abs (value - lastValue[j]) > kKnobTolerance)
        {
            lastValue[j] = value;
            dirty = true;
        }
    }

    if (dirty)
    {
        rebuild();
        repaint();
    }
}

void QVEditor::rebuild()
{
    canvas = baseImage.createCopy();

    // The switches, count and division are read afresh so a change since the tick shows at once.
    const auto& apvts = processor.apvts;
    const auto bypassOn = qv::isOn (rawValue (apvts, qv::param::bypass));
    const auto syncOn = qv::isOn (rawValue (apvts, qv::param::sync));
    const auto repeats = static_cast<int> (rawValue (apvts, qv::param::repeats));
    const int division = processor.activeDivision.load();

    for (int i = 0; i < kNumKnobs; ++i)
    {
        const float v = lastValue[i];
        const juce::Colour colour (kCol[i]);

        for (const auto& px : lanes[i])
            if (v + 0.001f >= px.t)
                canvas.setPixelAt (px.x, px.y, colour);

        drawPixelText (canvas, qv::readoutText (static_cast<qv::param::Index> (i), v, syncOn, division), kCX[i], kCY, colour);

        // The dot lies on top of the arc and the readout.
        const float theta = kStartDeg - v * kSweepDeg;
        const double radians = static_cast<double> (theta) * kPi / 180.0;
        const auto dotX = static_cast<int> (std::lround (static_cast<double> (kCX[i]) + static_cast<double> (kDotR) * std::cos (radians)));
        const auto dotY = static_cast<int> (std::lround (kDotCentreY - static_cast<double> (kDotR) * std::sin (radians)));

        for (int j = 0; j < kDotSize; ++j)
        {
            for (int k = 0; k < kDotSize; ++k)
            {
                const auto c = dotImages[i].getPixelAt (k, j);
                if (c.getAlpha() != 0)
                    canvas.setPixelAt (dotX - kDotHalf + k, dotY - kDotHalf + j, c);
            }
        }
    }

    for (int s = 0; s < kBarSegments; ++s)
    {
        const auto colour = s < repeats ? kLitSegment : kUnlitSegment;
        for (int y = kBarTop; y < kBarTop + kBarSegmentHeight; ++y)
            for (int x = kBarLeft + kBarPitch * s; x < kBarLeft + kBarPitch * s + kBarSegmentWidth; ++x)
                canvas.setPixelAt (x, y, colour);
    }

    // SYNC shows full brightness while on; BYPASS while the effect runs.
    if (! syncOn)
        dimRect (kSyncRect);
    if (bypassOn)
        dimRect (kBypassRect);
}

void QVEditor::dimRect (juce::Rectangle<int> rect)
{
    for (int y = rect.getY(); y < rect.getBottom(); ++y)
    {
        for (int x = rect.getX(); x < rect.getRight(); ++x)
        {
            const auto c = canvas.getPixelAt (x, y);
            canvas.setPixelAt (x, y, juce::Colour::fromRGB (static_cast<juce::uint8> (c.getRed() / 3), static_cast<juce::uint8> (c.getGreen() / 3), static_cast<juce::uint8> (c.getBlue() / 3)));
        }
    }
}

void QVEditor::drawPixelText (juce::Image& target, const juce::String& text, float centreX, float centreY,
                              juce::Colour colour) const
{
    const auto* bytes = text.toRawUTF8();

    // Measure the ink: characters without a glyph are skipped and do not move the pen.
    float pen = 0.0f;
    int minX = 1 << 30;
    int maxX = -(1 << 30);
    for (auto* b = bytes; *b != 0; ++b)
    {
        if (const auto* glyph = findGlyph (*b))
        {
            const auto p = static_cast<int> (std::lroundf (pen));
            minX = std::min (minX, p + glyph->xOffset);
            maxX = std::max (maxX, p + glyph->xOffset + glyph->width);
            pen += glyph->advance;
        }
    }

    if (minX >= maxX)
        return;

    const auto left = static_cast<int> (std::lround (static_cast<double> (centreX) - (minX + maxX) * 0.5));
    const auto top = static_cast<int> (std::lround (static_cast<double> (centreY) - 3.5));

    pen = 0.0f;
    for (auto* b = bytes; *b != 0; ++b)
    {
        const auto* glyph = findGlyph (*b);
        if (glyph == nullptr)
            continue;

        const int gx = left + static_cast<int> (std::lroundf (pen)) + glyph->xOffset;
        for (int r = 0; r < qvfont::kGlyphRows; ++r)
            for (int k = 0; k < glyph->width; ++k)
                if (fontImage.getPixelAt (glyph->srcX + k, r).getAlpha() > 128)
                    target.setPixelAt (gx + k, top + r, colour);

        pen += glyph->advance;
    }
}

//==============================================================================
int QVEditor::zoomFactor() const
{
    // The processor keeps the factor at 1 or more; never divide by less.
    return std::max (1, processor.uiScale.load());
}

int QVEditor::knobAt (juce::Point<int> p) const
{
    const int z = zoomFactor();
    const int px = p.x / z;
    const int py = p.y / z;

    for (int k = 0; k < kNumKnobs; ++k)
        if (std::abs (px - static_cast<int> (kCX[k])) <= kKnobBoxHalf && std::abs (py - static_cast<int> (kCY)) <= kKnobBoxHalf)
            return k;

    return -1;
}

float QVEditor::knobValue (int knob) const
{
    if (knob < 0 || knob >= kNumKnobs)
        return 0.0f;

    const auto index = static_cast<qv::param::Index> (knob);
    return knobParameter (knob).positionOf (rawValue (processor.apvts, index));
}

void QVEditor::setKnobValue (int knob, float v)
{
    if (knob < 0 || knob >= kNumKnobs)
        return;

    const auto& info = knobParameter (knob);
    auto* param = processor.apvts.getParameter (info.id);
    if (param == nullptr)
        return;

    v = juce::jlimit (0.0f, 1.0f, v);
    if (info.kind == qv::ParameterKind::whole)
    {
        const auto steps = info.maximum - info.minimum;
        v = std::round (v * steps) / steps;
    }

    param->setValueNotifyingHost (v);
}

//==============================================================================
void QVEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        showZoomMenu();
        return;
    }

    const int z = zoomFactor();
    const juce::Point<int> panel (e.getPosition().x / z, e.getPosition().y / z);
    auto& apvts = processor.apvts;

    const auto toggle = [&apvts] (const char* id) {
        if (auto* param = apvts.getParameter (id))
            param->setValueNotifyingHost (qv::isOn (param->getValue()) ? 0.0f : 1.0f);
    };

    if (kBypassRect.contains (panel))
        return toggle (qv::kParameters[qv::param::bypass].id);
    if (kSyncRect.contains (panel))
        return toggle (qv::kParameters[qv::param::sync].id);

    const auto n = static_cast<int> (rawValue (apvts, qv::param::repeats));
    const auto setRepeats = [&apvts] (int target) {
        const auto& info = qv::kParameters[qv::param::repeats];
        auto* param = apvts.getParameter (info.id);
        if (param == nullptr)
            return;

        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (juce::jlimit (info.minimum, info.maximum, static_cast<float> (target))));
        param->endChangeGesture();
    };

    if (kMinusRect.contains (panel))
        return setRepeats (n - 1);
    if (kPlusRect.contains (panel))
        return setRepeats (n + 1);
    if (panel.x >= kBarHitLeft && panel.x <= kBarHitRight && panel.y >= kBarHitTop && panel.y <= kBarHitBottom)
        return setRepeats ((panel.x - kBarHitLeft) / kBarHitCell + 1);

    dragKnob = knobAt (e.getPosition());
    if (dragKnob < 0)
        return;

    auto* param = apvts.getParameter (knobParameter (dragKnob).id);
    if (param == nullptr)
        return;

    // The gesture stays open until the button is released.
    param->beginChangeGesture();
    dragStartValue = knobValue (dragKnob);
    dragStartY = e.getPosition().y;
}

void QVEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragKnob < 0)
        return;

    // Measured from the press point: 90 panel pixels of travel cover the whole range.
    const auto travel = static_cast<float> (dragStartY - e.getPosition().y);
    setKnobValue (dragKnob, dragStartValue + travel / (static_cast<float> (zoomFactor()) * 180.0f * 0.5f));
}

void QVEditor::mouseUp (const juce::MouseEvent&)
{
    if (dragKnob < 0)
        return;

    if (auto* param = processor.apvts.getParameter (knobParameter (dragKnob).id))
        param->endChangeGesture();

    dragKnob = -1;
}

void QVEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int k = knobAt (e.getPosition());
    if (k >= 0)
        setKnobValue (k, knobParameter (k).positionOf (knobParameter (k).defaultValue));
}

//==============================================================================
juce::PopupMenu QVEditor::zoomMenu() const
{
    juce::PopupMenu menu;
    for (int factor = 1; factor <= 3; ++factor)
        menu.addItem (factor, juce::String (factor) + "x size", true, processor.uiScale == factor);
    return menu;
}

void QVEditor::showZoomMenu()
{
    // The menu outlives this call; its answer is dropped if the editor is gone by then.
    zoomMenu().showMenuAsync (juce::PopupMenu::Options(),
                              [editor = juce::Component::SafePointer<QVEditor> (this)] (int result) { zoomMenuChosen (editor, result); });
}

void QVEditor::zoomMenuChosen (juce::Component::SafePointer<QVEditor> editor, int result)
{
    if (editor == nullptr || result <= 0)
        return;

    editor->processor.uiScale = result;
    editor->setSize (result * editor->baseImage.getWidth(), result * editor->baseImage.getHeight());
    editor->repaint();
}
