// Arbitrary file bytes into brellview's BMP streamer, with the recording
// link and the recording console.  Besides not crashing, what was sent must
// keep the streamer's rules:
//  - a rejected file sends nothing and shows exactly its one message;
//  - an accepted one shows its three lines, then per stored row one address
//    command for the row's panel line and one write of that row's data, up
//    to 480 rows past the end of the file;
//  - no row write is longer than the 252-byte row buffer, every row write is
//    a valid doubled encoding (each 0x0E paired) of the file's bytes, bytes
//    past the end of the file reading as 0xFF;
//  - exactly one key wait, after the last write, with the file closed.
// Failed writes (injected) change none of this: the streamer ignores them.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_stream.h"
#include "fuzz_input.h"
#include "link.h"
#include "recording_link.h"
#include "tool_recording_console.h"

namespace {

// Rows are streamed up to 480 past the end of the file (as 0xFF), and a
// width of 0 reads no file byte at all, so a height of 2^31 could run for
// hours; the fuzzer's file gets its height cut so that every input stays a
// quick run.  All heights up to this one are reached,
// both signs, the wrap past panel row 480 included.
const int32_t MAX_ROWS = 1100;
const uint32_t ROW_BUFFER = 252;

int memory_file = -1;
char memory_path[64];

uint8_t file_byte(const std::vector<uint8_t>& f, uint64_t at) { return at < f.size() ? f[at] : 0xFF; }
uint32_t file_u32(const std::vector<uint8_t>& f, uint64_t at)
{
    return file_byte(f, at) | (uint32_t)file_byte(f, at + 1) << 8 |
           (uint32_t)file_byte(f, at + 2) << 16 | (uint32_t)file_byte(f, at + 3) << 24;
}

void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4 && at + i < f.size(); ++i)
        f[at + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> address_bytes(uint32_t x, uint32_t y)
{
    std::vector<uint8_t> out = {0x0E, 0x01};
    const uint8_t row = (uint8_t)(y % 240);
    const uint8_t col = (uint8_t)((y / 240) * 128 + x / 8);
    if (row == 0x0E)
        out.push_back(0x0E);
    out.push_back(row);
    if (col == 0x0E)
        out.push_back(0x0E);
    out.push_back(col);
    return out;
}

// The data bytes of a doubled row encoding; false if an 0x0E stands alone.
bool undouble(const std::vector<uint8_t>& in, std::vector<uint8_t>* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0x0E) {
            if (i + 1 >= in.size() || in[i + 1] != 0x0E)
                return false;
            ++i;
        }
        out->push_back(in[i]);
    }
    return true;
}

void open_memory_file()
{
    memory_file = memfd_create("fuzz-bmp", 0);
    if (memory_file < 0) {
        perror("memfd_create");
        abort();
    }
    snprintf(memory_path, sizeof memory_path, "/proc/self/fd/%d", memory_file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (memory_file < 0)
        open_memory_file();
    std::vector<uint8_t> file(data, data + size);
    if (size >= 26) {
        const int32_t h = (int32_t)file_u32(file, 22);
        if (h > MAX_ROWS || h < -MAX_ROWS)
            put_u32(file, 22, (uint32_t)(int32_t)(h % (MAX_ROWS + 1)));
    }
    if (ftruncate(memory_file, 0) != 0 ||
        (size > 0 && pwrite(memory_file, file.data(), file.size(), 0) != (ssize_t)file.size()))
        abort();

    // The same reading, done here independently from the header's rules.
    std::string want_text;
    bool accepted = false;
    const int32_t width = (int32_t)file_u32(file, 18);
    const int32_t height = (int32_t)file_u32(file, 22);
    const uint16_t bit_count = (uint16_t)(file_byte(file, 28) | file_byte(file, 29) << 8);
    const uint32_t colours_used = file_u32(file, 46);
    const uint64_t colours = colours_used != 0 ? colours_used
                             : bit_count < 63  ? (uint64_t)1 << bit_count
                                               : (uint64_t)INT64_MAX;
    if (file_byte(file, 0) != 'B' || file_byte(file, 1) != 'M' || width < 0) {
        want_text = "Ungültige Datei !";
    } else if (file_u32(file, 30) != 0) {
        want_text = "Unbekannte Kompression !";
    } else if (colours != 2) {
        want_text = "Es werden nur 2 Farben SW BMPs unterstützt ! (BMP Datei hat " +
                    std::to_string((long long)colours) + " Farben)";
    } else {
        accepted = true;
        want_text = "Breite : " + std::to_string(width) + "\nHöhe   : " + std::to_string(height) +
                    "\nFarben : 2\n";
    }
    want_text += "<key>";

    recording_link_reset();
    recording_console_reset();
    // A failing write somewhere in the picture, chosen by the input itself.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    const size_t failing_write = (hash & 1) ? (hash >> 4) % 64 : SIZE_MAX;
    if (failing_write != SIZE_MAX)
        recording_link_fail_write(failing_write, (LinkStatus)(-1 - (int)((hash >> 1) % 3)));
    FUZZ_CHECK(link_open("COM5", LINK_BAUD) == OPEN_OK, "recording link refused to open");
    const int fds_before = recording_console_count_fds();

    const int result = stream_bitmap(memory_path, 0, 0);

    const std::string& text = recording_console_transcript();
    FUZZ_CHECK(text == want_text, "console: got \"%s\", want \"%s\"", text.c_str(), want_text.c_str());
    const auto& writes = recording_link_writes();
    // A failed row write is told by the result and a note; the console texts stay.
    const bool row_failed = failing_write < writes.size();
    FUZZ_CHECK(result == (!accepted ? BMP_REJECTED : row_failed ? BMP_LINE_LOST : BMP_STREAMED),
               "result %d", result);
    FUZZ_CHECK((recording_console_notes().find("the line to the panel failed") != std::string::npos) ==
                   row_failed, "notes \"%s\"", recording_console_notes().c_str());
    const auto& waits = recording_console_waits();
    FUZZ_CHECK(waits.size() == 1, "%zu key waits", waits.size());
    FUZZ_CHECK(waits[0].link_writes == writes.size(), "key wait before the last write");
    FUZZ_CHECK(waits[0].open_fds == fds_before, "file still open at the key wait (%d fds, %d before)",
               waits[0].open_fds, fds_before);
    FUZZ_CHECK(recording_link_is_open(), "the streamer closed the link");

    if (!accepted) {
        FUZZ_CHECK(writes.empty(), "a rejected file sent %zu writes", writes.size());
        return 0;
    }
    const uint32_t rows = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
    const bool top_down = height < 0;
    const uint32_t data_bytes = (uint32_t)width / 8;
    const uint32_t sent = data_bytes < ROW_BUFFER / 2 ? data_bytes : ROW_BUFFER / 2;
    const uint64_t stored = 4 * (((uint64_t)(uint32_t)width + 31) / 32);
    const uint64_t offset_field = file_u32(file, 10);
    const uint64_t start = offset_field > 62 ? offset_field : 62;
    // Rows that begin inside the file, then at most 480 more past its end.
    const uint64_t with_data = start >= file.size() ? 0
                               : stored == 0        ? rows
                                                    : (file.size() - start + stored - 1) / stored;
    const uint32_t sent_rows = (uint32_t)std::min<uint64_t>(rows, with_data + 480);
    FUZZ_CHECK(writes.size() == 2 * (size_t)sent_rows, "%zu writes for %u stored rows, %u expected sent",
               writes.size(), rows, sent_rows);
    std::vector<uint8_t> row;
    for (uint32_t j = 0; j < sent_rows; ++j) {
        const LinkWrite& a = writes[2 * j];
        const LinkWrite& d = writes[2 * j + 1];
        const uint32_t t = top_down ? j : rows - 1 - j;
        FUZZ_CHECK(!a.single_byte && !d.single_byte, "row %u went byte by byte", j);
        FUZZ_CHECK(a.bytes == address_bytes(0, t), "row %u: wrong address command for panel row %u", j, t);
        FUZZ_CHECK(d.bytes.size() <= ROW_BUFFER, "row %u: write of %zu bytes", j, d.bytes.size());
        FUZZ_CHECK(undouble(d.bytes, &row), "row %u: a lone 0x0E in the row write", j);
        FUZZ_CHECK(row.size() == sent, "row %u: %zu data bytes, want %u", j, row.size(), sent);
        for (uint32_t k = 0; k < sent; ++k) {
            const uint8_t want = file_byte(file, start + j * stored + k);
            FUZZ_CHECK(row[k] == want, "row %u byte %u: 0x%02X, want 0x%02X", j, k, row[k], want);
        }
    }
    return 0;
}
