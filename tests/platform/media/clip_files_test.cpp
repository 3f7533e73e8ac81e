// Sound files of clips: the wave header reader that `check` uses, and the
// warnings for clips whose file is missing or does not play.

#include "platform/media/clip_files.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace gs {
namespace {

// Writes the lowest byte first, as wave headers store their numbers: le(44100, 4) gives the bytes
// 44 AC 00 00 in hex. At most 4 bytes make sense, because shifting a 32-bit value by 32 or more is
// undefined.
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// The default for claimed is a marker meaning "use the real size of the body"; another value lets
// a test write a header that lies about its length. The size never counts the padding byte: "abc"
// is stored with size 3 but takes 4 bytes, and a reader that forgets this looks for the next chunk
// one byte too early.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t claimed = 0xffffffff) {
    std::string s = id + le(claimed == 0xffffffff ? static_cast<std::uint32_t>(body.size()) : claimed, 4) + body;
    if (body.size() % 2) s += '\0';
    return s;
}

// Derives the frame size and the byte rate from the other values, so a case has to state only what
// it varies. Stereo at 32 bits gives 2 x 32 / 8 = 8 bytes per frame, and at 48000 Hz 384000 bytes
// per second. The body is the basic 16 bytes, without an extension.
std::string fmt(int format, int channels, int rate, int bits) {
    const int align = channels * bits / 8;
    return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2));
}

// The outer size covers the "WAVE" tag and the chunks but not the 8 bytes before them, hence the
// 4.
std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }

// An even size, so chunk adds no padding to it.
const std::string kSamples(200, '\x10');

TEST(ClipFiles, TheHeaderReaderAcceptsWhatPlaysAndSaysWhatIsWrongWithTheRest) {
    // An extensible header: cbSize 22, valid bits, channel mask, then the sub-format GUID (PCM).
    const std::string extensible =
        chunk("fmt ", le(0xFFFE, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2) + le(22, 2) +
                          le(16, 2) + le(3, 4) + le(1, 2) + std::string(14, '\x01'));
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;  // "" when it plays
    };
    // Each bad file is wrong in one respect, so the expected words point to one check in the
    // reader. Some are numbers in another form: format 0x55 is reported as 85. The short format
    // chunk has 10 of the 16 bytes needed, and the last file claims 100000 bytes of samples but
    // holds 200.
    const Case cases[] = {
        {"16-bit mono at 22.05 kHz", riff(fmt(1, 1, 22050, 16) + chunk("data", kSamples)), ""},
        {"32-bit float stereo", riff(fmt(3, 2, 48000, 32) + chunk("data", kSamples)), ""},
        {"an extensible header naming integer samples", riff(extensible + chunk("data", kSamples)), ""},
        {"an odd-sized chunk before the samples, padded", riff(fmt(1, 1, 8000, 8) + chunk("LIST", "abc") + chunk("data", kSamples)), ""},
        {"text", "RIFF not really a wave", "not a RIFF WAVE file"},
        {"an empty file", "", "not a RIFF WAVE file"},
        {"samples without a format", riff(chunk("data", kSamples)), "no fmt chunk"},
        {"a format chunk of 10 bytes", riff(chunk("fmt ", std::string(10, '\0')) + chunk("data", kSamples)), "too short"},
        {"compressed samples (MPEG)", riff(fmt(0x55, 1, 22050, 0) + chunk("data", kSamples)), "sample format 85"},
        {"12-bit integer samples", riff(fmt(1, 1, 22050, 12) + chunk("data", kSamples)), "integer samples of 12 bits"},
        {"64-bit floats", riff(fmt(3, 1, 22050, 64) + chunk("data", kSamples)), "float samples of 64 bits"},
        {"no channels", riff(fmt(1, 0, 22050, 16) + chunk("data", kSamples)), "0 channels"},
        {"a sample rate of 0", riff(fmt(1, 1, 0, 16) + chunk("data", kSamples)), "a sample rate of 0"},
        {"a format and no samples chunk", riff(fmt(1, 1, 22050, 16)), "no data chunk"},
        {"an empty samples chunk", riff(fmt(1, 1, 22050, 16) + chunk("data", "")), "no samples"},
        {"a samples chunk longer than the file", riff(fmt(1, 1, 22050, 16) + chunk("data", kSamples, 100000)), "cut short"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir.path() / "clip.wav";
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before the reader opens the file. Every case reuses the same path, and truncating
        // keeps the tail of a longer file out of a shorter one. Binary mode stops line-ending
        // translation from altering the data.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        WavInfo info;
        const std::string problem = read_wav_info(path, info);
        // A playable file needs its own exact comparison: searching for an empty string succeeds
        // in any text, so the find below would accept every problem.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
    WavInfo info;
    const auto path = dir.path() / "stereo.wav";
    std::ofstream(path, std::ios::binary) << riff(extensible + chunk("data", kSamples));
    ASSERT_EQ(read_wav_info(path, info), "");
    // The header itself says 0xFFFE; the 1 is taken from the first two bytes of the sub-format.
    // The reader therefore reports the real sample format, not the extensible wrapper.
    EXPECT_EQ(info.format, 1);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.data_bytes, kSamples.size());
    // A missing path and a directory get different answers, so a caller can tell an absent file
    // from something that isn't a file.
    EXPECT_EQ(read_wav_info(dir.path() / "nowhere.wav", info), "no such file");
    EXPECT_EQ(read_wav_info(dir.path(), info), "not a file");
}

TEST(ClipFiles, EveryClipWithoutAPlayableFileIsOneWarningNamingTheFileAndTheFix) {
    test::TempDir dir;
    const auto folder = test::write_game(dir.path() / "g", {{"clips", {"shot", "groan", "creak", "music"}}},
                                         {{"main", test::scene_of(nlohmann::json::array())}});
    // Opening an output stream doesn't create missing folders, so without this the files below
    // would silently not be written and every clip would count as missing.
    std::filesystem::create_directories(folder / "sounds");
    const std::string good = riff(fmt(1, 1, 22050, 16) + chunk("data", kSamples));
    std::ofstream(folder / "sounds" / "shot.wav", std::ios::binary) << good;
    std::ofstream(folder / "sounds" / "music.wav", std::ios::binary) << good;
    std::ofstream(folder / "sounds" / "creak.wav", std::ios::binary) << "RIFF not really a wave";
    const auto game = load_game(folder);

    const auto warnings = clip_file_warnings(*game);
    // The four clips cover three situations: shot and music are playable and give no warning,
    // creak has a file that can't be read as a wave, and groan has none. The game lists groan
    // before creak, so the order of the warnings comes from sorting by name.
    ASSERT_EQ(warnings.size(), 2u);
    // In name order: creak (unplayable), groan (missing).
    EXPECT_EQ(warnings[0].file, (folder / "sounds" / "creak.wav").string());
    // The path is empty because the fault lies in the sound file itself. For the missing clip
    // there is no file to point at, so that warning names the game file and its /clips entry
    // instead.
    EXPECT_EQ(warnings[0].path, "");
    EXPECT_NE(warnings[0].message.find("sounds/creak.wav is not a wave file the window can play (not a RIFF WAVE file)"),
              std::string::npos)
        << warnings[0].message;
    EXPECT_EQ(warnings[1].file, game->file);
    EXPECT_EQ(warnings[1].path, "/clips");
    EXPECT_NE(warnings[1].text().find("clip 'groan' has no sound file sounds/groan.wav: the window plays it as a short tone; fix: add the file"),
              std::string::npos)
        << warnings[1].text();
    for (const auto& w : warnings) EXPECT_FALSE(w.held);
}

}  // namespace
}  // namespace gs
