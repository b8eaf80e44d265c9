// The 30 Hz refresh: change detection and what a redraw puts on the canvas.

#include "EditorTestAccess.h"

#include <functional>
#include <iterator>
#include <string>

namespace
{
constexpr juce::uint32 kRingGrey = 0xFF8A8A8A;
constexpr juce::uint32 kLitSegment = 0xFFFFCC99;
constexpr juce::uint32 kUnlitSegment = 0xFF646464;

// Right and bottom edges are exclusive, so SYNC covers x 352 to 432 while BYPASS starts at 430.
// The three shared columns are checked against both pills, which can hold with one dimmed and the
// other not only where the panel is black.
const juce::Rectangle<int> kSyncRect { 352, 246, 81, 29 };
const juce::Rectangle<int> kBypassRect { 430, 246, 81, 29 };

// Where the first knob's dot is centred for a knob position; each further knob is 100 pixels right.
struct DotPosition
{
    float v;
    int x, y;
};
// The path runs from the lower left over the top to the lower right, y growing downwards. With
// knob 2 at 0.5 the dot is expected at x 156 + 200 = 356, y 117.
const DotPosition kDotPath[] = { { 0.0f, 139, 183 }, { 0.25f, 122, 143 }, { 0.5f, 156, 117 }, { 0.75f, 189, 143 }, { 1.0f, 172, 183 } };

class EditorRenderTest : public EditorFixture
{
protected:
    // Knob positions 0..1 in knob order, stored as the raw values the refresh polls (speed in
    // semitones), so that positions between the parameters' steps can be drawn too.
    void setKnobs (float mix, float clock, float speed, float volume)
    {
        // Writing the atomics directly bypasses the parameters, so nothing is snapped and no
        // listener is told; the next tick has to notice. Speed is converted from position to
        // semitones: 13/24 * 24 - 12 = 1.
        auto& apvts = processor->apvts;
        *apvts.getRawParameterValue ("mix") = mix;
        *apvts.getRawParameterValue ("clock") = clock;
        *apvts.getRawParameterValue ("speed") = speed * 24.0f - 12.0f;
        *apvts.getRawParameterValue ("volume") = volume;
    }

    // A redraw replaces the canvas's pixel data, so comparing this address before and after a tick
    // tells whether one happened, without looking at pixels.
    const juce::ImagePixelData* canvasData() const { return Access::canvas (*editor).getPixelData(); }

    // The readout zone of a knob as it would look with only this text drawn on the bare panel.
    void expectReadout (int knob, const juce::String& text)
    {
        // juce::Image is a shared handle, so without createCopy the text would be drawn into the
        // editor's own panel picture and stay there.
        auto expected = Access::baseImage (*editor).createCopy();
        // Uses the editor's own text routine, so this checks which text is shown, where and in
        // what colour, not the shape of the letters.
        Access::drawPixelText (*editor, expected, text, QVEditor::kCX[knob], QVEditor::kCY, juce::Colour (QVEditor::kCol[knob]));

        const int cx = static_cast<int> (QVEditor::kCX[knob]);
        for (int y = 148; y <= 154; ++y)
            for (int x = cx - 12; x <= cx + 12; ++x)
                ASSERT_EQ (canvasAt (x, y).getARGB(), expected.getPixelAt (x, y).getARGB())
                    << "knob " << knob << " should read \"" << text << "\"; differs at " << x << "," << y;
    }

    // True when the knob's dot sprite sits on the canvas with its centre at (x, y).
    ::testing::AssertionResult dotAt (int knob, int x, int y) const
    {
        const auto& sprite = Access::dotImage (*editor, knob);
        for (int j = 0; j < 15; ++j)
        {
            for (int k = 0; k < 15; ++k)
            {
                const auto s = sprite.getPixelAt (k, j);
                // Transparent sprite pixels let the background show through, so only visible ones
                // are compared. The centre is sprite pixel 7,7, hence the - 7.
                if (s.getAlpha() != 0 && canvasAt (x - 7 + k, y - 7 + j) != s)
                    return ::testing::AssertionFailure() << "knob " << knob << " dot pixel " << k << "," << j << " not at centre " << x << "," << y;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Ring pixels covered by the knob's dot are not arc pixels for the purpose of a check.
    bool underDot (int knob, int dotX, int dotY, int x, int y) const
    {
        const int k = x - (dotX - 7), j = y - (dotY - 7);
        // The range tests come first so that the sprite is read only inside its 15 by 15 pixels. A
        // ring pixel at the dot's centre gives k = j = 7.
        return k >= 0 && k < 15 && j >= 0 && j < 15 && Access::dotImage (*editor, knob).getPixelAt (k, j).getAlpha() != 0;
    }
};

TEST_F (EditorRenderTest, RedrawsOnlyWhenSomethingChanged)
{
    const auto* initial = canvasData();
    tick();
    const auto* first = canvasData();
    EXPECT_NE (first, initial) << "the first tick always redraws";

    tick();
    tick();
    EXPECT_EQ (canvasData(), first) << "no change, no redraw";

    // Each input alone triggers a redraw.
    const std::function<void()> changes[] = {
        [this] { setPlain ("bypass", 1.0f); },
        [this] { setPlain ("sync", 1.0f); },
        [this] { setPlain ("repeats", 4.0f); },
        [this] { processor->activeDivision = 3; },
        [this] { setPlain ("mix", 0.2f); },
        [this] { setPlain ("clock", 0.9f); },
        [this] { setPlain ("speed", 1.0f); },
        [this] { setPlain ("volume", 0.3f); },
    };
    // The changes pile up, each one starting from the state the last left.
    for (size_t n = 0; n < std::size (changes); ++n)
    {
        const auto* before = canvasData();
        changes[n]();
        tick();
        EXPECT_NE (canvasData(), before) << "change " << n;
        const auto* after = canvasData();
        // A second tick without a change must be idle, which shows that the redraw stored the new
        // values for comparison.
        tick();
        EXPECT_EQ (canvasData(), after) << "change " << n << " redrawn twice";
    }
}

TEST_F (EditorRenderTest, SmallKnobDriftsAddUpAgainstTheLastDrawnValue)
{
    tick();
    auto& mix = *processor->apvts.getRawParameterValue ("mix");
    const auto* drawn = canvasData();

    mix = 0.5004f;
    tick();
    EXPECT_EQ (canvasData(), drawn) << "0.0004 is within the tolerance";

    // Only 0.0004 more than the last tick saw, but 0.0008 from the drawn 0.5. If each tick
    // compared with the tick before it, a slow drift could go on without a redraw.
    mix = 0.5008f;
    tick();
    EXPECT_NE (canvasData(), drawn) << "0.0008 from the last drawn value must redraw";

    drawn = canvasData();
    mix = 0.5012f;
    tick();
    EXPECT_EQ (canvasData(), drawn) << "0.0004 from the new drawn value";
}

TEST_F (EditorRenderTest, ReadoutsFollowTheirFormats)
{
    const struct
    {
        // Positions 0..1 for setKnobs. The expected texts fix the rounding and limits: 0.125 reads
        // 13%, volume turns to OFF between 0.02 and 0.0199, and speed has a sign except at 0.
        float mix, clock, speed, volume;
        bool sync;
        int division;
        const char* texts[4];
    } cases[] = {
        { 0.5f, 0.5f, 0.5f, 0.87f, false, -1, { "50%", "5.6K", "0", "0" } },
        { 0.125f, 0.0f, 0.0f, 0.0199f, false, -1, { "13%", "3.2K", "-12", "OFF" } },
        { 0.0f, 1.0f, 1.0f, 0.02f, false, -1, { "0%", "18K", "+12", "-39" } },
        { 1.0f, 0.25f, 13.0f / 24.0f, 1.0f, false, -1, { "100%", "3.5K", "+1", "+6" } },
        { 0.5f, 0.6f, 11.0f / 24.0f, 0.5f, false, -1, { "50%", "7.8K", "-1", "-17" } },
        { 0.5f, 0.7f, 19.0f / 24.0f, 0.5f, false, -1, { "50%", "11K", "+7", "-17" } },
        { 0.5f, 0.75f, 0.5f, 0.5f, false, -1, { "50%", "13K", "0", "-17" } },
        // The last one-decimal value and the first whole one, either side of 9950 Hz.
        { 0.5f, 0.673f, 0.5f, 0.5f, false, -1, { "50%", "9.9K", "0", "-17" } },
        { 0.5f, 0.674f, 0.5f, 0.5f, false, -1, { "50%", "10K", "0", "-17" } },
        // Sync: a published division wins over the knob; without one the knob picks it.
        { 0.5f, 0.1f, 0.5f, 0.5f, true, 6, { "50%", "1/16", "0", "-17" } },
        { 0.5f, 0.5f, 0.5f, 0.5f, true, -1, { "50%", "1/8", "0", "-17" } },
        { 0.5f, 1.0f, 0.5f, 0.5f, true, -1, { "50%", "1/32", "0", "-17" } },
        { 0.5f, 0.0f, 0.5f, 0.5f, true, 5, { "50%", "1/16.", "0", "-17" } },
    };

    for (const auto& c : cases)
    {
        // A fresh editor per case: neighbouring cases differ by less than the redraw tolerance.
        makeEditor();
        setKnobs (c.mix, c.clock, c.speed, c.volume);
        setPlain ("sync", c.sync ? 1.0f : 0.0f);
        processor->activeDivision = c.division;
        tick();

        SCOPED_TRACE (std::string ("clock readout ") + c.texts[1]);
        for (int knob = 0; knob < 4; ++knob)
            expectReadout (knob, c.texts[knob]);
    }
}

TEST_F (EditorRenderTest, NewDivisionRedrawsTheClockLabel)
{
    setPlain ("sync", 1.0f);
    processor->activeDivision = 6;
    tick();
    expectReadout (1, "1/16");

    // No parameter moves; only the processor publishes a new index.
    const auto* drawn = canvasData();
    // Sync stays on and the clock knob is untouched, so the label can change only because the
    // refresh also compares the published index.
    processor->activeDivision = 2;
    tick();
    EXPECT_NE (canvasData(), drawn);
    expectReadout (1, "1/4");
}

TEST_F (EditorRenderTest, DotsSitOnTheirPath)
{
    for (const auto& c : kDotPath)
    {
        setKnobs (c.v, c.v, c.v, c.v);
        tick();
        for (int knob = 0; knob < 4; ++knob)
        {
            EXPECT_TRUE (dotAt (knob, c.x + 100 * knob, c.y)) << "v = " << c.v;
            // The same sprite one pixel to the right must not match, which shows that dotAt pins
            // the exact position.
            EXPECT_FALSE (dotAt (knob, c.x + 100 * knob + 1, c.y)) << "v = " << c.v;
        }
    }
}

TEST_F (EditorRenderTest, ArcLightsUpToTheKnobPosition)
{
    for (const auto& c : kDotPath)
    {
        setKnobs (c.v, c.v, c.v, c.v);
        tick();

        for (int knob = 0; knob < 4; ++knob)
        {
            // Counted so that a colour check over an empty or fully skipped pixel list cannot pass
            // unnoticed.
            int lit = 0, unlit = 0;
            for (const auto& px : Access::lanes (*editor, knob))
            {
                // The dot is drawn over the ring, so a covered pixel shows the sprite's colour
                // instead of the arc's.
                if (underDot (knob, c.x + 100 * knob, c.y, px.x, px.y))
                    continue;
                // t is the knob position at which the pixel lights, with a margin of 0.001: at v =
                // 0.5 a pixel with t = 0.5005 is lit and one with 0.502 is not.
                const bool shouldLight = c.v + 0.001f >= px.t;
                ASSERT_EQ (canvasAt (px.x, px.y).getARGB(), shouldLight ? QVEditor::kCol[knob] : kRingGrey)
                    << "knob " << knob << " v " << c.v << " pixel " << px.x << "," << px.y << " t " << px.t;
                (shouldLight ? lit : unlit)++;
            }

            // Past-the-start pixels light from 0; past-the-end pixels never light.
            EXPECT_GT (lit, 0) << "knob " << knob << " v " << c.v;
            EXPECT_GT (unlit, 0) << "knob " << knob << " v " << c.v;
        }
    }
}

TEST_F (EditorRenderTest, RepeatsBarLightsOneSegmentPerRepeat)
{
    for (const int repeats : { 1, 4, 10 })
    {
        setPlain ("repeats", static_cast<float> (repeats));
        tick();

        for (int s = 0; s < 10; ++s)
        {
            const auto expected = s < repeats ? kLitSegment : kUnlitSegment;
            // Segments are 6 pixels wide with a step of 11: segment 0 spans x 210 to 215 and
            // segment 1 starts at 221. The three samples lie near the top left, near the bottom
            // right and inside.
            for (const auto& p : { juce::Point<int> (210 + 11 * s, 247), juce::Point<int> (215 + 11 * s, 273), juce::Point<int> (212 + 11 * s, 260) })
                EXPECT_EQ (canvasAt (p.x, p.y).getARGB(), expected) << "repeats " << repeats << " segment " << s;

            // The gaps between segments stay black.
            EXPECT_EQ (canvasAt (216 + 11 * s, 260).getARGB(), 0xFF000000u);
            EXPECT_EQ (canvasAt (209 + 11 * s, 260).getARGB(), 0xFF000000u);
        }
    }
}

TEST_F (EditorRenderTest, SyncAndBypassDimInOppositeSenses)
{
    const struct
    {
        // SYNC is dimmed while sync is off, BYPASS while bypass is on, and neither depends on the
        // other switch.
        bool sync, bypass, syncDimmed, bypassDimmed;
    } cases[] = {
        { false, false, true, false },
        { true, false, false, false },
        { false, true, true, true },
        { true, true, false, true },
    };

    for (const auto& c : cases)
    {
        setPlain ("sync", c.sync ? 1.0f : 0.0f);
        setPlain ("bypass", c.bypass ? 1.0f : 0.0f);
        tick();

        for (const auto& [rect, dimmed] : { std::pair (kSyncRect, c.syncDimmed), std::pair (kBypassRect, c.bypassDimmed) })
        {
            for (int y = rect.getY(); y < rect.getBottom(); ++y)
            {
                for (int x = rect.getX(); x < rect.getRight(); ++x)
                {
                    auto b = baseAt (x, y);
                    // Each component is divided as an integer, so 102 becomes 34 and fractions are
                    // dropped; rounding instead would differ by one on some values and fail the
                    // exact comparison.
                    if (dimmed)
                        b = juce::Colour::fromRGB (b.getRed() / 3, b.getGreen() / 3, b.getBlue() / 3);
                    ASSERT_EQ (canvasAt (x, y).getARGB(), b.getARGB())
                        << "sync " << c.sync << " bypass " << c.bypass << " at " << x << "," << y;
                }
            }
        }
    }

    // The pills themselves: red SYNC at a third of its brightness, orange BYPASS at full.
    setPlain ("sync", 0.0f);
    // The last row of the table left both switches on, so they are put back before the fixed
    // colours are read.
    setPlain ("bypass", 0.0f);
    tick();
    EXPECT_EQ (canvasAt (370, 250).getARGB(), 0xFF442222u);
    EXPECT_EQ (canvasAt (450, 250).getARGB(), 0xFFFF9900u);
}

TEST_F (EditorRenderTest, PaintEnlargesEveryPixelToASquareBlock)
{
    for (const int zoom : { 1, 2, 3, 4 })
    {
        makeEditor (zoom);
        setPlain ("sync", zoom == 2 ? 1.0f : 0.0f);
        tick();

        // A scale of 1.0 gives one image pixel per window pixel; another scale would resample the
        // blocks.
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Stops here on a wrong size, since the loops below take their range from the snapshot,
        // and a larger one would lead them outside the 528 by 288 canvas.
        ASSERT_EQ (shot.getWidth(), 528 * zoom);
        ASSERT_EQ (shot.getHeight(), 288 * zoom);

        const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);
        const auto& canvas = Access::canvas (*editor);
        // Integer division maps each block back to its canvas pixel: at zoom 3, window columns 3
        // to 5 all compare with canvas column 1. Smoothing between blocks of different colours
        // would fail.
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                ASSERT_EQ (pixels.getPixelColour (x, y).getARGB(), canvas.getPixelAt (x / zoom, y / zoom).getARGB())
                    << "zoom " << zoom << " at " << x << "," << y;
    }
}
} // namespace
