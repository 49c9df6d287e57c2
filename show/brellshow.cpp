// brellshow: a picture, an animation, a stream of netpbm frames, text or an
// X display on the panel through the change-only display.  This file is
// what the command line asks for, put to the player: options.cpp reads the
// command line, sources.cpp the input and what moves, player.cpp shows
// and plays.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <brell/brell_link.h>
#include "options.h"
#include "platform.h"
#include "player.h"
#include "sources.h"

namespace {

uint8_t grey[BRELL_WIDTH * BRELL_HEIGHT];
brell_picture packed;

int show_frames(const Settings& s, const char* name, AnimationSource* decoded);

int show_file(const Settings& s)
{
    Input in;
    if (!open_input(s.input, &in))
        return EXIT_INPUT;
    const char* name = in.name;
    AnimationSource animation;
    std::string error;
    struct stat st;
    if (!in.from_stdin && fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode)) {
        // A file: libvips reads it as it goes, so it is never held whole.
        if (st.st_size == 0) {
            close_input(in);
            fprintf(stderr, "brellshow: %s is empty: no picture in it\n", name);
            return EXIT_INPUT;
        }
        const int decoded =
            decode_picture_file(s.input, in.file, (uint64_t)st.st_size, target_of(s), &animation.frames, &error);
        close_input(in);
        if (decoded != DECODE_OK) {
            fprintf(stderr, "brellshow: %s: %s\n", name, error.empty() ? "cannot be decoded" : error.c_str());
            return EXIT_INPUT;
        }
        return show_frames(s, name, &animation);
    }
    // Standard input, a pipe, a device: read whole first.
    std::vector<uint8_t> data;
    errno = 0;
    const int failure = read_whole(in.file, &data, READ_ALL_MAX_BYTES);
    close_input(in);
    if (failure == EFBIG) {
        fprintf(stderr, "brellshow: %s is over %u MB, more than a picture brellshow reads\n", name,
                (unsigned)(READ_ALL_MAX_BYTES >> 20));
        return EXIT_INPUT;
    }
    if (failure != 0) {
        fprintf(stderr, "brellshow: cannot read %s: %s\n", name, strerror(failure));
        return EXIT_INPUT;
    }
    if (data.empty()) {
        fprintf(stderr, "brellshow: %s is empty: no picture in it\n", name);
        return EXIT_INPUT;
    }
    if (decode_picture(data.data(), data.size(), target_of(s), &animation.frames, &error) != DECODE_OK) {
        fprintf(stderr, "brellshow: %s: %s\n", name, error.empty() ? "cannot be decoded" : error.c_str());
        return EXIT_INPUT;
    }
    data = std::vector<uint8_t>();
    return show_frames(s, name, &animation);
}

// A decoded file on the panel: a still picture, or the animation played.
int show_frames(const Settings& s, const char* name, AnimationSource* decoded)
{
    AnimationSource& animation = *decoded;
    if (animation.frames.pages > 1)
        fprintf(stderr, "brellshow: %s: page %d of %d (--page N for another)\n", name, animation.frames.page + 1,
                animation.frames.pages);
    int status;
    if (animation.frames.pictures.size() > 1) {
        animation.loops = s.loop >= 0 ? s.loop : animation.frames.loop;
        status = play(s, &animation, name);
    } else {
        convert(&animation.frames.pictures[0], s, false, false, grey, &packed);
        status = show_still(s, &packed);
    }
    // Shown as far as it goes, and then told: a damaged input.
    if (status == EXIT_DONE && !animation.frames.damage.empty()) {
        fprintf(stderr, "brellshow: %s: %s\n", name, animation.frames.damage.c_str());
        return EXIT_INPUT;
    }
    return status;
}

int show_text(const Settings& s)
{
    // Warned, not refused: the text is still drawn, in what there is.
    for (const std::string& warning : text_font_warnings(s.style.font, strcmp(s.text, "-") == 0 ? "" : s.text))
        fprintf(stderr, "brellshow: warning: %s\n", warning.c_str());
    if (strcmp(s.text, "-") == 0) {
        TextLineSource lines(stdin, s.style, target_of(s));
        return play(s, &lines, "standard input");
    }
    GreyPicture image;
    std::string error;
    const DecodeTarget box = target_of(s);
    std::string warning;
    if (render_text(s.text, s.style, box.width, box.height, &image, &error, &warning) != DECODE_OK) {
        fprintf(stderr, "brellshow: %s\n", error.c_str());
        return EXIT_INPUT;
    }
    if (!warning.empty())
        fprintf(stderr, "brellshow: warning: %s\n", warning.c_str());
    convert(&image, s, true, false, grey, &packed);
    return show_still(s, &packed);
}

int show_stream(const Settings& s)
{
    Input in;
    if (!open_input(s.input, &in))
        return EXIT_INPUT;
    NetpbmSource frames(in.file, s.live ? 0.0 : (s.fps > 0 ? s.fps : (double)DEFAULT_FPS));
    const int status = play(s, &frames, in.name);
    close_input(in);
    return status;
}

int show_mirror(const Settings& s)
{
    std::string error;
    Mirror* mirror = mirror_open(s.display, s.area, s.cursor, &error);
    if (mirror == nullptr) {
        fprintf(stderr, "brellshow: %s\n", error.c_str());
        return EXIT_INPUT;
    }
    MirrorSource changes(mirror, s.fps > 0 ? s.fps : (double)DEFAULT_FPS, stop_asked);
    const std::string name = mirror_display_name(mirror);
    const int status = play(s, &changes, name.c_str());
    mirror_close(mirror);
    return status;
}

int list_ports()
{
    char names[4096];
    const int count = brell_link_list_ports(names, sizeof names);
    fputs(names, stdout);
    if (count == 0)
        fprintf(stderr, "brellshow: no serial port is here (adapter unplugged, or its driver not loaded)\n");
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv)
{
    utf8_arguments(&argc, &argv);
    Settings s;
    bool done = false;
    const int status = parse_options(argc, argv, &s, &done);
    if (status != 0 || done)
        return status;
    if (s.list_ports)
        return list_ports();
    if (s.mirror)
        return show_mirror(s);
    if (s.text != nullptr)
        return show_text(s);
    if (s.stream)
        return show_stream(s);
    if (s.input == nullptr)
        return show_still(s, nullptr);  // --pwm N alone
    return show_file(s);
}
