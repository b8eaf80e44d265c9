// The editor's embedded resources and what it derives from them at construction:
// window size, dot sprites, ring lanes and the pixel font.

#include "EditorTestAccess.h"

#include "BinaryData.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{
//==============================================================================
struct NamedResource
{
    // The two pointers and the size say what a lookup of this name must yield; a null expectedData
    // marks a name that must not be found, and the size is then 0. expectedFilename is separate
    // from the data because the two lookups may disagree, as they do for the colliding name in the
    // table.
    const char* name;
    const char* expectedData;
    int expectedSize;
    const char* expectedFilename;
};

TEST (BinaryDataTest, LooksUpResourcesByNameHash)
{
    // The last row works because the hash multiplies by 31 and adds the next character: 'b','a'
    // gives 98 * 31 + 97 = 3135, and 'c','B' gives 99 * 31 + 66 = 3135 as well. The remaining
    // characters are the same, so the final hashes are equal. The file name lookup must still tell
    // the two names apart, hence the null there.
    const NamedResource cases[] = {
        { "base_png", BinaryData::base_png, BinaryData::base_pngSize, "base.png" },
        { "dots_png", BinaryData::dots_png, BinaryData::dots_pngSize, "dots.png" },
        { "d808_7px_png", BinaryData::d808_7px_png, BinaryData::d808_7px_pngSize, "d808_7px.png" },
        // Not a resource name: the original file name, a near miss, the empty string.
        { "base.png", nullptr, 0, nullptr },
        { "base_pn", nullptr, 0, nullptr },
        { "", nullptr, 0, nullptr },
        // Only the hash is compared: this name hashes exactly like "base_png".
        { "cBse_png", BinaryData::base_png, BinaryData::base_pngSize, nullptr },
    };

    for (const auto& c : cases)
    {
        // Starting at -1 shows that a failed lookup writes 0 itself instead of leaving the
        // caller's variable as it was.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.expectedData) << c.name;
        EXPECT_EQ (size, c.expectedSize) << c.name;

        const auto* filename = BinaryData::getNamedResourceOriginalFilename (c.name);
        if (c.expectedFilename == nullptr)
            EXPECT_EQ (filename, nullptr) << c.name;
        else
            EXPECT_STREQ (filename, c.expectedFilename) << c.name;
    }

    // A null name must take the same path as an unknown one: null data and a size of 0.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

// Compares the embedded bytes, not just their number, with the image files in the source tree. It
// depends on an environment variable, so a run without it fails at the first assertion.
TEST (BinaryDataTest, SizesMatchTheCommittedImages)
{
    const auto* sourceDir = std::getenv ("QUORVEL_SOURCE_DIR");
    ASSERT_NE (sourceDir, nullptr) << "QUORVEL_SOURCE_DIR must name the source tree";

    // namedResourceList and originalFilenames are parallel arrays: index i must mean the same
    // resource in both, otherwise the wrong file is loaded for the comparison.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto file = juce::File (sourceDir).getChildFile ("resources").getChildFile (BinaryData::originalFilenames[i]);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        // This has to be an ASSERT: memcmp below reads bytes.getSize() bytes from both buffers and
        // would run past the embedded data if that were shorter.
        ASSERT_EQ (static_cast<size_t> (size), bytes.getSize()) << BinaryData::namedResourceList[i];
        EXPECT_EQ (std::memcmp (data, bytes.getData(), bytes.getSize()), 0) << BinaryData::namedResourceList[i];
    }
}

//==============================================================================
using EditorConstructionTest = EditorFixture;

// The expected sizes are written out instead of computed from the image, so a panel of another
// size fails here too. Zoom 3, for example, needs 3 * 528 = 1584 by 3 * 288 = 864. The row with
// zoom 0 expects the same window as zoom 1.
TEST_F (EditorConstructionTest, WindowIsThePanelTimesTheZoomFactor)
{
    // A factor below 1 never reaches the editor from the processor; it would still get a usable window.
    const struct
    {
        int zoom, width, height;
    } cases[] = {
        { 1, 528, 288 },
        { 2, 1056, 576 },
        { 3, 1584, 864 },
        { 4, 2112, 1152 },
        { 0, 528, 288 },
    };

    for (const auto& c : cases)
    {
        makeEditor (c.zoom);
        EXPECT_EQ (editor->getWidth(), c.width) << "zoom " << c.zoom;
        EXPECT_EQ (editor->getHeight(), c.height) << "zoom " << c.zoom;
        EXPECT_FALSE (editor->isResizable());
        EXPECT_TRUE (editor->isTimerRunning());
        // The interval is in milliseconds, so 33 gives about 30 ticks per second, whatever the
        // zoom.
        EXPECT_EQ (editor->getTimerInterval(), 33);
    }
}

// Checks two separate things: that the canvas shows the same pixels as the panel image, and that
// it owns its own pixel storage. A juce::Image is a reference to shared pixel data, so a plain
// assignment would pass the pixel comparison, yet drawing on the canvas would then alter the panel
// as well.
TEST_F (EditorConstructionTest, CanvasStartsAsTheBarePanel)
{
    const auto& canvas = Access::canvas (*editor);
    const auto& base = Access::baseImage (*editor);
    ASSERT_EQ (base.getWidth(), 528);
    ASSERT_EQ (base.getHeight(), 288);
    ASSERT_EQ (canvas.getBounds(), base.getBounds());
    EXPECT_NE (canvas.getPixelData(), base.getPixelData()) << "the canvas must be a copy, not a second reference";

    for (int y = 0; y < base.getHeight(); ++y)
        for (int x = 0; x < base.getWidth(); ++x)
            ASSERT_EQ (canvas.getPixelAt (x, y).getARGB(), base.getPixelAt (x, y).getARGB()) << x << "," << y;
}

// Compares every pixel of the four sprites with one picture. The 12 by 12 disc sits inside a 15 by
// 15 sprite with a transparent margin of two pixels at the left and top and one at the right and
// bottom.
TEST_F (EditorConstructionTest, DotSpritesAreOpaqueDiscsInTheKnobColours)
{
    // '#' is the opaque black rim, 'o' the fill in the knob's own colour and '.' a fully
    // transparent pixel.
    static const char* const disc[] = {
        "....####....",
        "..##oooo##..",
        ".#oooooooo#.",
        ".#oooooooo#.",
        "#oooooooooo#",
        "#oooooooooo#",
        "#oooooooooo#",
        "#oooooooooo#",
        ".#oooooooo#.",
        ".#oooooooo#.",
        "..##oooo##..",
        "....####....",
    };

    for (int i = 0; i < 4; ++i)
    {
        const auto& sprite = Access::dotImage (*editor, i);
        ASSERT_EQ (sprite.getWidth(), 15);
        ASSERT_EQ (sprite.getHeight(), 15);

        for (int y = 0; y < 15; ++y)
        {
            for (int x = 0; x < 15; ++x)
            {
                // The test for the margin comes first because it keeps both indices within 0 to
                // 11. Sprite pixel (2, 6), for instance, reads row 4, column 0 of the picture,
                // which is rim.
                const bool inDisc = x >= 2 && x <= 13 && y >= 2 && y <= 13;
                const char expected = inDisc ? disc[y - 2][x - 2] : '.';
                const auto c = sprite.getPixelAt (x, y);
                const auto where = "knob " + std::to_string (i) + " at " + std::to_string (x) + "," + std::to_string (y);

                // For a transparent pixel only the alpha counts, since its colour components have
                // no visible effect.
                if (expected == '.')
                    EXPECT_EQ (c.getAlpha(), 0) << where;
                else
                    EXPECT_EQ (c.getARGB(), expected == '#' ? 0xFF000000u : QVEditor::kCol[i]) << where;
            }
        }
    }
}

// Shows that the lane list of a knob is exactly the set of grey ring pixels around it. That
// follows from four checks together: every entry lies in the box, every entry is grey in the
// panel, strict scan order rules out duplicates, and the number of entries equals the number of
// grey pixels in the same box.
TEST_F (EditorConstructionTest, RingLanesCoverEachRingInScanOrder)
{
    const auto& base = Access::baseImage (*editor);

    for (int i = 0; i < 4; ++i)
    {
        const auto& lanes = Access::lanes (*editor, i);
        ASSERT_FALSE (lanes.empty()) << "knob " << i;

        const int xi = static_cast<int> (QVEditor::kCX[i]);
        // The start values lie outside the ranges accepted below, so the first pixel replaces
        // them.
        float minT = 2.0f, maxT = -2.0f;
        double minD = 100.0, maxD = 0.0;

        for (size_t n = 0; n < lanes.size(); ++n)
        {
            const auto& px = lanes[n];
            ASSERT_GE (px.x, xi - 46);
            ASSERT_LE (px.x, xi + 46);
            ASSERT_GE (px.y, 105);
            ASSERT_LE (px.y, 197);
            EXPECT_EQ (base.getPixelAt (px.x, px.y).getARGB(), 0xFF8A8A8Au) << px.x << "," << px.y;

            if (n > 0)
            {
                // Rows must ascend, and columns within a row. The comparison is strict, so a pixel
                // listed twice fails as well.
                const auto& prev = lanes[n - 1];
                ASSERT_TRUE (px.y > prev.y || (px.y == prev.y && px.x > prev.x)) << "not in scan order at " << n;
            }

            // The distance uses the exact centre from kCX, while the box above uses its
            // whole-number part xi.
            const double d = std::hypot (px.x - QVEditor::kCX[i], px.y - 151.0);
            minD = std::min (minD, d);
            maxD = std::max (maxD, d);
            minT = std::min (minT, px.t);
            maxT = std::max (maxT, px.t);

            // Pixels on the ring's left, right and top lie a fixed way along the arc.
            if (px.y == 151)
            {
                // On the centre row t is an angle divided by a sweep of 302.8 degrees: 61.4 /
                // 302.8, about 0.203, on the left and 241.4 / 302.8, about 0.797, on the right. A
                // quarter turn on from the left would be 151.4 / 302.8 = 0.5, so the sweep is
                // symmetric about the top.
                EXPECT_NEAR (px.t, px.x < xi ? (241.4 - 180.0) / 302.8 : 241.4 / 302.8, 1e-5);
            }
        }

        // The lit arc reaches slightly past both nominal ends of the sweep.
        EXPECT_GT (minT, -0.04f) << "knob " << i;
        // Below 0 but above -0.04 means that the first pixels lie before the nominal start by at
        // most 0.04 * 302.8, about 12 degrees.
        EXPECT_LT (minT, 0.0f) << "knob " << i;
        EXPECT_GT (maxT, 1.001f) << "knob " << i;
        EXPECT_LT (maxT, 1.04f) << "knob " << i;
        EXPECT_GE (minD, 26.0);
        // No lane pixel is farther than 44 from the centre, so the box reaching 46 to each side
        // does not cut the ring.
        EXPECT_LE (maxD, 44.0);

        // Every ring pixel of the panel is in the list, so no grey is left unlit at full travel.
        size_t greyInBox = 0;
        for (int y = 105; y <= 197; ++y)
            for (int x = xi - 46; x <= xi + 46; ++x)
                greyInBox += base.getPixelAt (x, y).getARGB() == 0xFF8A8A8Au ? 1u : 0u;
        EXPECT_EQ (lanes.size(), greyInBox) << "knob " << i;

        std::cout << "[ lanes    ] knob " << i << ": " << lanes.size() << " pixels, distance " << minD << " to "
                  << maxD << ", t " << minT << " to " << maxT << "\n";
    }

    // All four rings are the same shape.
    for (int i = 1; i < 4; ++i)
    {
        // The sizes must agree before entries are compared by index. Entry n of knob i then lies
        // 100 * i pixels to the right of entry n of knob 0, and its t must be exactly equal, not
        // merely close.
        ASSERT_EQ (Access::lanes (*editor, i).size(), Access::lanes (*editor, 0).size());
        for (size_t n = 0; n < Access::lanes (*editor, 0).size(); ++n)
        {
            EXPECT_EQ (Access::lanes (*editor, i)[n].x, Access::lanes (*editor, 0)[n].x + 100 * i);
            EXPECT_EQ (Access::lanes (*editor, i)[n].t, Access::lanes (*editor, 0)[n].t);
        }
    }
}

//==============================================================================
// Draws text centred on the mix readout into a black image and reports where the ink went.
class PixelTextTest : public EditorFixture
{
protected:
    struct Ink
    {
        // These values describe an image without ink: left is greater than right, so the column
        // loop in inkOf does not run, and right stays at -1, which is what the test for strings
        // without glyphs looks for.
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
        juce::String columns; // one '#' or '.' per column from left to right, any row inked
    };

    juce::Image draw (const juce::String& text, float cx = 155.5f, float cy = 151.0f)
    {
        // The last argument skips clearing the new image, so its pixels are undefined until the
        // clear on the next line. Opaque black is the value inkOf takes as background.
        juce::Image image (juce::Image::ARGB, 528, 288, false);
        image.clear (image.getBounds(), juce::Colours::black);
        Access::drawPixelText (*editor, image, text, cx, cy, juce::Colour (0xFFFF9900));
        return image;
    }

    // Works in two passes: the first finds the bounding box of everything that is not black, the
    // second notes for each column of that box whether any row has ink.
    static Ink inkOf (const juce::Image& image)
    {
        Ink ink;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto argb = image.getPixelAt (x, y).getARGB();
                if (argb == 0xFF000000u)
                    continue;
                // Antialiased drawing or drawing at a fraction of a pixel would give mixed colours
                // at the edges and fail here.
                EXPECT_EQ (argb, 0xFFFF9900u) << "ink must be the given colour, unblended";
                ink.left = std::min (ink.left, x);
                ink.right = std::max (ink.right, x);
                ink.top = std::min (ink.top, y);
                ink.bottom = std::max (ink.bottom, y);
            }
        }

        for (int x = ink.left; x <= ink.right; ++x)
        {
            bool any = false;
            for (int y = ink.top; y <= ink.bottom; ++y)
                any = any || image.getPixelAt (x, y).getARGB() != 0xFF000000u;
            ink.columns << (any ? "#" : ".");
        }
        return ink;
    }
};

// In each case the left column is 155.5 minus half the ink width, with halves rounded up. "50%" is
// 18 columns wide, 155.5 - 9 = 146.5, so it starts at 147; "0" is 5 wide and starts at 153. A "1"
// that follows another glyph has two empty columns before it, where the other glyphs have one. The
// seven rows start at 151 - 3.5 = 147.5, rounded to 148.
TEST_F (PixelTextTest, CentresTheInkExtentOnTheReadout)
{
    const struct
    {
        const char* text;
        int left, right;
        const char* columns;
    } cases[] = {
        { "50%", 147, 164, "#####.#####.######" },
        { "1/16.", 145, 165, "###.###..###.#####.##" },
        { "0", 153, 157, "#####" },
        { "11", 152, 159, "###..###" },
        // Characters without a glyph are skipped and do not move the pen.
        { "1 1", 152, 159, "###..###" },
        { "a0z", 153, 157, "#####" },
        { "OFF", 147, 164, "######.#####.#####" },
        { "-12", 148, 162, "####..###.#####" },
        { "+6", 150, 160, "#####.#####" },
        { "18K", 148, 163, "###.#####.######" },
    };

    for (const auto& c : cases)
    {
        const auto ink = inkOf (draw (c.text));
        EXPECT_EQ (ink.left, c.left) << c.text;
        EXPECT_EQ (ink.right, c.right) << c.text;
        EXPECT_EQ (ink.top, 148) << c.text;
        EXPECT_EQ (ink.bottom, 154) << c.text;
        EXPECT_EQ (ink.columns, juce::String (c.columns)) << c.text;
    }
}

TEST_F (PixelTextTest, StringsWithoutGlyphsDrawNothing)
{
    // The last string is a single character of two UTF-8 bytes, which is why the text goes through
    // fromUTF8.
    for (const auto* text : { "", " ", "abc", "Hz", "\xc3\xa9" })
    {
        const auto ink = inkOf (draw (juce::String::fromUTF8 (text)));
        EXPECT_EQ (ink.right, -1) << text;
    }
}

TEST_F (PixelTextTest, EveryGlyphDrawsItsBitmap)
{
    static const struct
    {
        char ch;
        // Rows run from top to bottom. The length of the strings is part of the check, because the
        // test reads back as many columns as the font entry says the glyph has.
        const char* rows[7];
    } glyphs[] = {
        { '0', { ".###.", "##.##", "##.##", "##.##", "##.##", "##.##", ".###." } },
        { '1', { ".##", "###", ".##", ".##", ".##", ".##", ".##" } },
        { '2', { "####.", "...##", "...##", ".###.", "##...", "##...", "#####" } },
        { '3', { "####.", "...##", "...##", ".###.", "...##", "...##", "####." } },
        { '4', { "...##", "..###", ".#.##", "#..##", "#####", "...##", "...##" } },
        { '5', { "####.", "#....", "####.", "...##", "...##", "...##", "####." } },
        { '6', { ".###.", "##...", "####.", "##.##", "##.##", "##.##", ".###." } },
        { '7', { "#####", "...##", "..##.", "..##.", ".##..", ".##..", ".##.." } },
        { '8', { ".###.", "##.##", "##.##", ".###.", "##.##", "##.##", ".###." } },
        { '9', { ".###.", "##.##", "##.##", "##.##", ".####", "...##", ".###." } },
        { '+', { ".....", "..#..", "..#..", "#####", "..#..", "..#..", "....." } },
        { '-', { "....", "....", "....", "####", "....", "....", "...." } },
        { '%', { "##..#.", "##.##.", "...#..", "..##..", "..#...", ".##.##", ".#..##" } },
        { '.', { "..", "..", "..", "..", "..", "##", "##" } },
        { 'K', { "##..##", "##.##.", "####..", "###...", "####..", "##.##.", "##..##" } },
        { 'O', { ".####.", "##..##", "##..##", "##..##", "##..##", "##..##", ".####." } },
        { 'F', { "#####", "##...", "####.", "##...", "##...", "##...", "##..." } },
        { '/', { "..#", "..#", ".##", ".#.", "##.", "#..", "#.." } },
    };

    for (const auto& g : glyphs)
    {
        const qvfont::Glyph* entry = nullptr;
        // Takes the first entry for the character; the null check keeps a later duplicate from
        // replacing it.
        for (const auto& candidate : qvfont::kG)
            if (candidate.ch == g.ch && entry == nullptr)
                entry = &candidate;
        ASSERT_NE (entry, nullptr) << g.ch;

        // Drawn at a whole-pixel centre so that the glyph box starts at a known column.
        const auto image = draw (juce::String::charToString (g.ch), 100.0f, 50.5f);
        // The horizontal offset counts twice in the centred width, as blank space on both sides,
        // and is then added once to reach the first ink column. With width 3 and offset 1 that is
        // 100 - 2.5 = 97.5, rounded to 98, plus 1 = 99.
        const int left = static_cast<int> (std::lround (100.0 - (2 * entry->xOffset + entry->width) * 0.5)) + entry->xOffset;
        // 50.5 - 3.5 is exactly 47, so the row position involves no rounding and the glyph fills
        // rows 47 to 53.
        const int top = static_cast<int> (std::lround (50.5 - 3.5));

        for (int r = 0; r < 7; ++r)
        {
            juce::String row;
            for (int k = 0; k < entry->width; ++k)
                row << (image.getPixelAt (left + k, top + r).getARGB() == 0xFF000000u ? "." : "#");
            EXPECT_EQ (row, juce::String (g.rows[r])) << "glyph " << g.ch << " row " << r;
        }
    }
}
} // namespace
