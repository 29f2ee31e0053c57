/*
 * Creates a new game folder from a path given on the command line. It checks the name and refuses
 * any path that already exists. It writes a Ruby main script, a metadata text file and a 64 by 64
 * PNG bird (used both as sprite and icon) into a hidden temporary folder beside the target, then
 * renames that folder into place without replacing anything. The picture is rasterised from
 * ellipses and triangles with 4x4 samples per pixel and encoded with lodepng. The title is reduced
 * to an id and escaped for a Ruby string, and the closing message quotes paths for a shell.
 */
#include "host/new_game.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <lodepng.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// --- the sprite: a lark drawn from shapes, four by four samples a pixel ------

struct Rgb {
    unsigned char r, g, b;
};

// One shape of the picture, in picture coordinates with y up: whether a point
// is inside it.
struct Shape {
    // kind decides how a to f are read, as the field comment below gives them.
    enum Kind { ELLIPSE, TRIANGLE } kind;
    float a, b, c, d, e, f;  // ellipse: centre x, y, radii x, y; triangle: three corners
    Rgb color;

    bool covers(float x, float y) const {
        if (kind == ELLIPSE) {
            const float dx = (x - a) / c;
            const float dy = (y - b) / d;
            return dx * dx + dy * dy <= 1.0f;
        }
        const float d1 = (x - c) * (b - d) - (a - c) * (y - d);
        const float d2 = (x - e) * (d - f) - (c - e) * (y - f);
        const float d3 = (x - a) * (f - b) - (e - a) * (y - b);
        // A point is outside only when two edge products have strictly opposite signs. A zero
        // product sets neither flag, so edges and corners count as inside, and the test works
        // whichever way round the corners are listed.
        const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        return !(negative && positive);
    }
};

// The width and height of the PNG in pixels, and also the extent of picture coordinates, so one
// unit of a shape is one pixel.
constexpr int kSpriteSize = 64;

// Drawn in order: later shapes cover earlier ones.
const Shape kLark[] = {
    {Shape::TRIANGLE, 14, 30, 1, 42, 3, 22, {118, 84, 56}},        // tail
    {Shape::ELLIPSE, 26, 11, 1.6f, 5, 0, 0, {205, 140, 60}},       // legs
    {Shape::ELLIPSE, 35, 11, 1.6f, 5, 0, 0, {205, 140, 60}},
    {Shape::ELLIPSE, 30, 27, 20, 14, 0, 0, {152, 106, 70}},        // body
    {Shape::ELLIPSE, 33, 21, 14, 7, 0, 0, {238, 210, 166}},        // breast
    {Shape::ELLIPSE, 25, 31, 13, 7, 0, 0, {110, 74, 48}},          // wing
    {Shape::ELLIPSE, 46, 40, 11, 11, 0, 0, {164, 118, 76}},        // head
    {Shape::TRIANGLE, 41, 48, 48, 50, 37, 60, {120, 82, 52}},      // crest
    {Shape::TRIANGLE, 55, 44, 55, 35, 63, 39, {250, 192, 62}},     // beak
    {Shape::ELLIPSE, 49, 42, 2.6f, 2.6f, 0, 0, {28, 22, 22}},      // eye
    {Shape::ELLIPSE, 49.8f, 42.9f, 0.9f, 0.9f, 0, 0, {255, 255, 255}},
};

// Fills straight (non-premultiplied) RGBA rows, top row first. Each pixel takes 16 samples; each
// sample takes the colour of the last shape covering it. Pixels that no sample hits stay
// transparent black, because the vector starts zeroed.
std::vector<unsigned char> lark_pixels() {
    std::vector<unsigned char> rgba(kSpriteSize * kSpriteSize * 4, 0);
    const int samples = 4;
    for (int row = 0; row < kSpriteSize; ++row) {
        for (int column = 0; column < kSpriteSize; ++column) {
            unsigned r = 0, g = 0, b = 0, hits = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const float x = column + (sx + 0.5f) / samples;
                    // Flips y, since rows count down from the top while shapes use y up. For row 0
                    // and sy 0, y = 64 - 0.125 = 63.875.
                    const float y = kSpriteSize - row - (sy + 0.5f) / samples;
                    const Shape *top = nullptr;
                    // The loop keeps the last covering shape, so the list order works as a
                    // painter's order.
                    for (const Shape &shape : kLark) {
                        if (shape.covers(x, y)) top = &shape;
                    }
                    if (!top) continue;
                    r += top->color.r;
                    g += top->color.g;
                    b += top->color.b;
                    ++hits;
                }
            }
            if (!hits) continue;
            unsigned char *p = &rgba[(row * kSpriteSize + column) * 4];
            // The colour is averaged only over the samples that hit, so an edge pixel is not
            // darkened by empty samples. Its partial cover shows only in alpha.
            p[0] = static_cast<unsigned char>(r / hits);
            p[1] = static_cast<unsigned char>(g / hits);
            p[2] = static_cast<unsigned char>(b / hits);
            // The coverage fraction becomes alpha. For example, 12 of 16 hits gives 12*255/16 =
            // 191, and 16 hits gives 255.
            p[3] = static_cast<unsigned char>(hits * 255 / (samples * samples));
        }
    }
    return rgba;
}

// --- the text files --------------------------------------------------------

// The folder's own name: the last part of the path.
std::string base_name(const std::string &path) {
    // A path with no slash is its own name. "games/lark" gives "lark", and "/" gives "", which the
    // caller refuses.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A simple identifier: lower-case letters, digits and '-'.
std::string game_id(const std::string &title) {
    // ASCII letters are lower-cased and digits kept. Every other byte, including non-ASCII ones,
    // becomes one '-', and runs of such bytes collapse into a single '-', with none at the start.
    // "My Game!" gives "my-game"; "!!!" leaves nothing and gives "game".
    std::string id;
    for (unsigned char c : title) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else if (!id.empty() && id.back() != '-') {
            id += '-';
        }
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    return id.empty() ? "game" : id;
}

// The title inside a double-quoted Ruby string.
std::string ruby_string_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Escaping the quote ends no literal early, escaping the backslash keeps it literal, and
        // escaping '#' stops "#{" from starting interpolation. For example, a"b#{x} becomes
        // a\"b\#{x}.
        if (c == '"' || c == '\\' || c == '#') out += '\\';
        out += c;
    }
    return out;
}

// The title is inserted unescaped. A newline cannot reach it, because new_game_write refuses any
// control byte in the path the title comes from. "My Game" gives devid=my-game-developer and
// gameid=my-game.
std::string metadata_text(const std::string &title) {
    return "# Who made the game and what it is called. The player's saves go to a\n"
           "# folder named after gametitle once the game is shipped.\n"
           "devid=" + game_id(title) + "-developer\n"
           "devtitle=" + title + " developer\n"
           "gameid=" + game_id(title) + "\n"
           "gametitle=" + title + "\n"
           "version=0.1\n"
           "icon=metadata/icon.png\n"
           "# 1: sprites are scaled and turned smoothly.\n"
           "scale_quality=1\n";
}

std::string main_rb_text(const std::string &title) {
    const std::string quoted = ruby_string_text(title);
    // The title goes raw into a comment line, which is fine since it has no control bytes, and
    // escaped into the label. The lark starts at x 608 = (1280 - 64) / 2, so it is centred on the
    // 1280-wide canvas. The clamps keep the whole 64-pixel sprite on the 1280x720 canvas.
    return "# " + title + ": a game for Marrowlark.\n"
           "#\n"
           "# tick runs sixty times a second. Save this file while the game runs and\n"
           "# the change is live a frame later. The key left of 1 opens the console,\n"
           "# where Ruby typed at the prompt runs inside the game: try\n"
           "# `$state.lark.w = 128`.\n"
           "def tick args\n"
           "  args.state.lark ||= { x: 608, y: 300, w: 64, h: 64, path: \"sprites/lark.png\",\n"
           "                        angle: 0, flip_horizontally: false }\n"
           "  lark = args.state.lark\n"
           "\n"
           "  # Arrow keys, WASD or a controller's stick fly the lark; a click sends it there.\n"
           "  lark.x = (lark.x + args.inputs.left_right * 6).clamp(0, 1280 - lark.w)\n"
           "  lark.y = (lark.y + args.inputs.up_down * 6).clamp(0, 720 - lark.h)\n"
           "  lark.flip_horizontally = args.inputs.left_right < 0 if args.inputs.left_right != 0\n"
           "  if (click = args.inputs.click)\n"
           "    lark.x = click.x - lark.w / 2\n"
           "    lark.y = click.y - lark.h / 2\n"
           "  end\n"
           "  lark.angle = Math.sin(args.state.tick_count / 20.0) * 8\n"
           "\n"
           "  args.outputs.background_color = [196, 224, 255]\n"
           "  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 120, r: 120, g: 180, b: 90 }\n"
           "  args.outputs.sprites << lark\n"
           "  args.outputs.labels << { x: 640, y: 680, text: \"" + quoted + "\", size_px: 48, alignment_enum: 1 }\n"
           "  args.outputs.labels << { x: 640, y: 620, alignment_enum: 1, r: 60, g: 60, b: 80,\n"
           "                           text: \"Arrows, WASD or a controller to fly; click to hop.\" }\n"
           "end\n";
}

// The path as a shell reads it back: in single quotes unless it is plain.
std::string shell_word(const std::string &text) {
    // A word counts as plain only when it is non-empty and made only of letters, digits, '.', '_',
    // '-' and '/'. Otherwise it is single-quoted, and each ' becomes '\'' (close the quote, add an
    // escaped quote, reopen). "it's" gives 'it'\''s', and an empty word gives ''.
    bool plain = !text.empty();
    for (unsigned char c : text) {
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/')) plain = false;
    }
    if (plain) return text;
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Creates the parent folders first. It returns false on a failed folder creation, open, short
// write or close. The close is checked because buffered bytes may only fail to reach the file
// then.
bool write_whole_file(const fs::path &path, const void *data, size_t length) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    const bool written = fwrite(data, 1, length, fp) == length;
    const bool closed = fclose(fp) == 0;
    return written && closed;
}

bool write_text(const fs::path &path, const std::string &text) { return write_whole_file(path, text.data(), text.size()); }

// The PNG is encoded once and the same bytes go to both the sprite and the icon. The && chain
// stops at the first failed write, and the encoded buffer is freed on both paths.
bool write_game(const fs::path &folder, const std::string &title) {
    std::vector<unsigned char> rgba = lark_pixels();
    unsigned char *png = nullptr;
    size_t png_length = 0;
    if (lodepng_encode32(&png, &png_length, rgba.data(), kSpriteSize, kSpriteSize) != 0) {
        free(png);
        return false;
    }
    const bool ok = write_text(folder / "app" / "main.rb", main_rb_text(title)) &&
                    write_text(folder / "metadata" / "game_metadata.txt", metadata_text(title)) &&
                    write_whole_file(folder / "sprites" / "lark.png", png, png_length) &&
                    write_whole_file(folder / "metadata" / "icon.png", png, png_length);
    free(png);
    return ok;
}

}  // namespace

extern "C" int new_game_write(const char *name, const char *exe, FILE *out, FILE *err) {
    // A null name is treated as empty and refused below. Trailing slashes are dropped, except a
    // lone "/": "games/" becomes "games".
    std::string path = name ? name : "";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string title = base_name(path);
    // Refuses an empty final part, ".", "..", and any control byte anywhere in the path, because
    // the path and title end up in text files and messages.
    bool printable = !title.empty() && title != "." && title != "..";
    for (unsigned char c : path) {
        if (c < 32 || c == 127) printable = false;
    }
    if (!printable) {
        fprintf(err, "marrowlark: --new needs the name of a folder to make, e.g. --new my-game\n");
        return 1;
    }
    struct stat existing;
    // lstat does not follow links, so even a dangling symbolic link at the path counts as
    // existing.
    if (lstat(path.c_str(), &existing) == 0) {
        fprintf(err, "marrowlark: '%s' already exists; nothing was written. Choose another name.\n", path.c_str());
        return 1;
    }
    // Filled beside its final place under a temporary name, then renamed.
    const fs::path target(path);
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The staging folder sits in the same parent so the final rename stays on one file system.
    // "games/lark" gives "games/.lark.new-XXXXXX", and mkdtemp replaces the Xs.
    std::string templ = (parent / ("." + title + ".new-XXXXXX")).string();
    // mkdtemp rewrites the template in place, so it needs a writable NUL-terminated copy.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        fprintf(err, "marrowlark: cannot make the game folder '%s': %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    const fs::path staging(buffer.data());
    std::error_code ec;
    // mkdtemp creates the folder as owner-only; this widens it to rwxr-xr-x. A failure here is
    // ignored through ec.
    fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
    if (!write_game(staging, title)) {
        // errno is saved before remove_all, which may change it.
        const int saved = errno;
        fs::remove_all(staging, ec);
        fprintf(err, "marrowlark: cannot write the game folder '%s': %s\n", path.c_str(), strerror(saved));
        return 1;
    }
    // RENAME_NOREPLACE makes the rename fail with EEXIST if something appeared at the path since
    // the lstat check, so an existing entry is never overwritten. The staging folder is removed on
    // any failure.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int saved = errno;
        fs::remove_all(staging, ec);
        if (saved == EEXIST) {
            fprintf(err, "marrowlark: '%s' already exists; nothing was written. Choose another name.\n", path.c_str());
        } else {
            fprintf(err, "marrowlark: cannot make the game folder '%s': %s\n", path.c_str(), strerror(saved));
        }
        return 1;
    }
    // An empty or null exe falls back to "marrowlark", and both words are quoted only when the
    // shell would need it.
    fprintf(out,
            "Made a new game in %s/: app/main.rb, metadata/game_metadata.txt, sprites/lark.png.\n"
            "Run it with:\n"
            "  %s %s\n",
            path.c_str(), shell_word(exe && *exe ? exe : "marrowlark").c_str(), shell_word(path).c_str());
    return 0;
}
