/*
 * Checks that each clip a game lists has a wave file that can be played, and turns every problem
 * into a setup finding with a suggested fix. The wave reader walks the chunks of a file only until
 * it has the format and the size of the samples, and decodes no sound. Problems travel as text: an
 * empty string means that the file passed, and the warnings tell a missing file from a bad one by
 * that text.
 */
#include "platform/media/clip_files.h"

#include "platform/scene/game.h"

#include <array>
#include <fstream>

namespace gs {

namespace {

// Wave files store numbers with the lowest byte first, so the bytes 44 AC 00 00 (hex) give 44100
// on any machine. Each byte is widened before its shift, which keeps the top one out of a signed
// int's sign bit.
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr int kPcm = 1, kMsAdpcm = 2, kFloat = 3, kAlaw = 6, kMulaw = 7, kImaAdpcm = 0x11, kExtensible = 0xFFFE;

// Returns what is wrong with the format, or an empty string if it plays. The sample size is
// checked only for integer PCM and float; the compressed formats pass with whatever their header
// says.
std::string check_format(const WavInfo& w) {
    switch (w.format) {
        case kPcm:
            if (w.bits != 8 && w.bits != 16 && w.bits != 24 && w.bits != 32)
                return "integer samples of " + std::to_string(w.bits) + " bits (8, 16, 24 or 32 play)";
            break;
        case kFloat:
            if (w.bits != 32) return "float samples of " + std::to_string(w.bits) + " bits (32 play)";
            break;
        case kMsAdpcm:
        case kImaAdpcm:
        case kAlaw:
        case kMulaw:
            break;
        default:
            return "sample format " + std::to_string(w.format) +
                   ", which does not play (integer PCM, float, ADPCM, A-law and mu-law do)";
    }
    if (w.channels < 1 || w.channels > 8) return std::to_string(w.channels) + " channels (1 to 8 play)";
    if (w.rate <= 0) return "a sample rate of 0";
    return {};
}

}  // namespace

// Returns an empty string on success, else the problem. On failure `out` may be partly filled, so
// callers should look at the result first.
std::string read_wav_info(const std::filesystem::path& file, WavInfo& out) {
    out = {};
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return "no such file";
    if (!std::filesystem::is_regular_file(file, ec)) return "not a file";
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) return "cannot be read";

    std::array<unsigned char, 12> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()) || std::string(head.begin(), head.begin() + 4) != "RIFF" ||
        std::string(head.begin() + 8, head.end()) != "WAVE")
        return "not a RIFF WAVE file";

    bool have_format = false, have_data = false;
    std::uint64_t at = 12;
    // The format and data chunks may come in either order with others between them; the walk ends
    // once both are found.
    while (at + 8 <= size && !(have_format && have_data)) {
        std::array<unsigned char, 8> chunk{};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) break;
        const std::string id(chunk.begin(), chunk.begin() + 4);
        // Held in 64 bits so that adding a length near 4 GB to the offset cannot wrap round and
        // slip past the size check below.
        const std::uint64_t length = u32(chunk.data() + 4);
        const std::uint64_t body = at + 8;
        if (id == "fmt ") {
            if (length < 16 || body + 16 > size) return "a fmt chunk too short to describe the samples";
            std::array<unsigned char, 26> f{};
            // Reads no more than the 26 bytes used below. A plain header of 16 bytes is enough for
            // all but the extensible format, whose real code sits at offset 24.
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(length, f.size()));
            if (!in.read(reinterpret_cast<char*>(f.data()), n)) return "a fmt chunk cut short";
            out.format = u16(f.data());
            out.channels = u16(f.data() + 2);
            out.rate = static_cast<int>(std::min<std::uint32_t>(u32(f.data() + 4), 0x7fffffff));
            out.bits = u16(f.data() + 14);
            // An extensible header names the real format in the first two bytes of its sub-format.
            if (out.format == kExtensible && n >= 26) out.format = u16(f.data() + 24);
            have_format = true;
        } else if (id == "data") {
            if (body + length > size) return "a data chunk that runs past the end of the file (it was cut short)";
            out.data_bytes = length;
            have_data = true;
        }
        // Chunks start at even offsets, so an odd length is followed by a pad byte: a body of 5
        // bytes at offset 20 puts the next chunk at 26.
        at = body + length + (length & 1);
    }
    if (!have_format) return "no fmt chunk";
    // Runs after the walk, when an extensible code has been replaced by the real one. One too
    // short to name its real format keeps its code and is refused here.
    if (auto bad = check_format(out); !bad.empty()) return bad;
    if (!have_data) return "no data chunk";
    if (out.data_bytes == 0) return "no samples";
    return {};
}

std::filesystem::path clip_file(const GameDef& game, const std::string& clip) {
    return game.folder / "sounds" / (clip + ".wav");
}

std::vector<SetupFinding> clip_file_warnings(const GameDef& game) {
    std::vector<SetupFinding> out;
    for (const std::string& clip : game.clips) {
        const auto file = clip_file(game, clip);
        WavInfo info;
        const std::string problem = read_wav_info(file, info);
        if (problem.empty()) continue;
        SetupFinding f;
        f.component = "clip";
        f.entity = clip;
        f.rule = "has a sound file";
        f.held = false;
        const std::string shown = "sounds/" + clip + ".wav";
        // This must match the text read_wav_info returns, word for word; if it changes there,
        // missing files would be reported as bad wave files. A missing file is pinned to the clip
        // list in the game's file, a bad one to the sound file itself.
        if (problem == "no such file") {
            f.file = game.file;
            f.path = "/clips";
            f.message = "clip '" + clip + "' has no sound file " + shown +
                        ": the window plays it as a short tone; fix: add the file";
        } else {
            f.file = file.string();
            f.message = shown + " is not a wave file the window can play (" + problem + "): clip '" + clip +
                        "' plays as a short tone; fix: write it again as a wave file";
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace gs
