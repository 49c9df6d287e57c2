// The live view on libmicrohttpd, one thread per browser.  A looker thread
// reads the board's state every LOOK_MS and publishes what changed as a new
// generation: the rows whose bytes differ from the last generation, the
// columns written (touched) and the line's figures.  Each browser's thread
// waits for a generation newer than the one it sent last and then sends
// everything that changed since, as one event: a browser that reads slowly
// gets fewer, larger events, never a queue, and the looker never waits for
// a browser.
#include "panelsim_live.h"

#include <arpa/inet.h>
#include <errno.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "panelsim_clock.h"
#include "panelsim_live_page.h"

namespace {

enum {
    LOOK_MS = 20,             // an update reaches the page within this, plus the way there
    FIGURES_EVERY_MS = 250,   // figures alone (the rate falling to 0, say) at most this often
    KEEPALIVE_S = 15,         // a comment line to a quiet browser, so a gone one is noticed
    EVENT_SPACING_MS = 40,    // a browser gets at most 25 events a second; what comes between joins the next
    TOUCH_RING = 64,          // generations whose touched areas a browser behind can still get
    RECTS_PER_GENERATION = 16,
};
constexpr uint32_t RATE_SAMPLES = 1000 / LOOK_MS + 1;  // one second of byte counts
constexpr uint32_t BOARD_BAUD = 1000000;

struct Rect {
    uint16_t x, y, w, h;  // pixels
};

struct Touched {
    uint64_t generation;
    uint32_t count;
    Rect rects[RECTS_PER_GENERATION];
};

struct Figures {
    uint64_t bytes, commands, dropped, broken, unknown;
    int pwm;
    double rate;   // bytes a second over the last second
    double share;  // percent of the line's bytes a second (10 bits a byte)
};

// What the browsers' threads read, under lock.
struct Published {
    uint64_t generation;
    uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS];
    uint64_t row_generation[BOARD_HEIGHT];  // when each row's bytes last changed
    Touched touched[TOUCH_RING];            // by generation % TOUCH_RING
    Figures figures;
};

LiveOptions options;
MHD_Daemon* daemon_handle;
pthread_t looker;
bool looker_running;
// published is written by the looker under the write lock and read by
// every browser's thread under the read lock, so that the browsers never
// wait for each other; generation waits use the mutex and condition.
pthread_rwlock_t state_lock = PTHREAD_RWLOCK_INITIALIZER;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t newer;  // on the monotonic clock
Published published;
uint64_t newest;        // published.generation, under lock, for the waits
bool stopping;          // under lock
unsigned clients;       // event streams open, under lock
uint64_t streams_served; // event streams opened since the start, under lock
uint64_t boot_id;       // tells a browser that a new panelsim answers
MHD_Response* page_responses[3];

// ---- the looker ----

uint32_t touched_rects(const LiveState& s, Rect* rects)
{
    // Consecutive touched rows join into one rectangle over their columns.
    uint32_t count = 0;
    for (int y = 0; y < BOARD_HEIGHT;) {
        if (s.touched_from[y] >= s.touched_to[y]) {
            ++y;
            continue;
        }
        int from = s.touched_from[y], to = s.touched_to[y], end = y + 1;
        while (end < BOARD_HEIGHT && s.touched_from[end] < s.touched_to[end]) {
            from = s.touched_from[end] < from ? s.touched_from[end] : from;
            to = s.touched_to[end] > to ? s.touched_to[end] : to;
            ++end;
        }
        if (count == RECTS_PER_GENERATION) {  // the rest as one, with the last
            Rect& last = rects[count - 1];
            const int x0 = from * 8 < last.x ? from * 8 : last.x;
            const int x1 = to * 8 > last.x + last.w ? to * 8 : last.x + last.w;
            last.x = (uint16_t)x0;
            last.w = (uint16_t)(x1 - x0);
            last.h = (uint16_t)(end - last.y);
        } else {
            rects[count++] = Rect{(uint16_t)(from * 8), (uint16_t)y, (uint16_t)((to - from) * 8), (uint16_t)(end - y)};
        }
        y = end;
    }
    return count;
}

void sleep_ms(int ms)
{
    struct timespec t = {0, ms * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

void* look_loop(void*)
{
    static LiveState state;
    static uint64_t byte_samples[RATE_SAMPLES];
    static int64_t sample_ns[RATE_SAMPLES];
    uint32_t sample = 0, samples = 0;
    int64_t last_figures_ns = 0;
    Figures sent = {};
    sent.pwm = -2;
    for (;;) {
        pthread_mutex_lock(&lock);
        const bool stop = stopping;
        pthread_mutex_unlock(&lock);
        if (stop)
            break;
        options.look(&state);
        Rect rects[RECTS_PER_GENERATION];
        const uint32_t rect_count = touched_rects(state, rects);

        // The rate over the last second: the oldest of the samples kept.
        const int64_t now = panelsim_now_ns();
        byte_samples[sample] = state.bytes;
        sample_ns[sample] = now;
        sample = (sample + 1) % RATE_SAMPLES;
        samples = samples < RATE_SAMPLES ? samples + 1 : samples;
        const uint32_t oldest = samples < RATE_SAMPLES ? 0 : sample;
        const double seconds = (double)(now - sample_ns[oldest]) * 1e-9;
        Figures f = {state.bytes, state.commands, state.dropped, state.broken, state.unknown, state.pwm, 0, 0};
        f.rate = seconds > 0 ? (double)(state.bytes - byte_samples[oldest]) / seconds : 0;
        f.share = 100.0 * f.rate * 10.0 / (options.baud ? options.baud : BOARD_BAUD);

        const bool counts_moved = f.bytes != sent.bytes || f.pwm != sent.pwm || f.commands != sent.commands;
        const bool rate_moved = (f.rate != sent.rate) && now - last_figures_ns >= FIGURES_EVERY_MS * 1000000LL;

        pthread_rwlock_wrlock(&state_lock);
        const uint64_t next = published.generation + 1;
        bool rows_changed = false;
        for (int y = 0; y < BOARD_HEIGHT; ++y) {
            if (memcmp(published.memory[y], state.memory[y], BOARD_BYTE_COLUMNS) != 0) {
                memcpy(published.memory[y], state.memory[y], BOARD_BYTE_COLUMNS);
                published.row_generation[y] = next;
                rows_changed = true;
            }
        }
        if (rows_changed || rect_count > 0 || counts_moved || rate_moved) {
            published.generation = next;
            Touched& t = published.touched[next % TOUCH_RING];
            t.generation = next;
            t.count = rect_count;
            memcpy(t.rects, rects, sizeof rects);
            published.figures = f;
            sent = f;
            last_figures_ns = now;
        }
        const uint64_t generation = published.generation;
        pthread_rwlock_unlock(&state_lock);
        pthread_mutex_lock(&lock);
        if (newest != generation) {
            newest = generation;
            pthread_cond_broadcast(&newer);
        }
        pthread_mutex_unlock(&lock);
        sleep_ms(LOOK_MS);
    }
    return nullptr;
}

// ---- one browser's event stream ----

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* base64(char* out, const uint8_t* in, size_t n)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *out++ = BASE64[v >> 18];
        *out++ = BASE64[(v >> 12) & 63];
        *out++ = BASE64[(v >> 6) & 63];
        *out++ = BASE64[v & 63];
    }
    if (i < n) {  // 80-byte rows: 1 or 2 bytes left over
        const uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0);
        *out++ = BASE64[v >> 18];
        *out++ = BASE64[(v >> 12) & 63];
        *out++ = i + 1 < n ? BASE64[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out;
}

// The largest event: every row as base64, its band header, the rectangles
// of every generation in the ring and the figures.
constexpr size_t EVENT_MAX = BOARD_HEIGHT * BOARD_BYTE_COLUMNS * 4 / 3 + 64 * BOARD_HEIGHT / 2 +
                             TOUCH_RING * RECTS_PER_GENERATION * 32 + 1024;

struct Client {
    uint64_t generation;  // the last one sent; 0: nothing yet, the whole panel goes
    int64_t sent_ns;      // when the last event was built
    size_t length, offset;
    char event[EVENT_MAX];
};

// The event from the client's generation to the published one; the caller
// holds the read lock.  A stream's events carry a few rows each.
void build_event(Client* c)
{
    const Published& p = published;
    const uint64_t generation = p.generation;
    char* out = c->event;
    char* const end = c->event + sizeof c->event;
    out += snprintf(out, (size_t)(end - out), "%sid: %llu\nevent: frame\ndata: {\"boot\":\"%016llx\",\"bands\":[",
                    c->generation == 0 ? "retry: 1000\n" : "", (unsigned long long)generation,
                    (unsigned long long)boot_id);
    bool first = true;
    for (int y = 0; y < BOARD_HEIGHT;) {
        if (c->generation != 0 && p.row_generation[y] <= c->generation) {
            ++y;
            continue;
        }
        int band_end = y + 1;
        while (band_end < BOARD_HEIGHT && (c->generation == 0 || p.row_generation[band_end] > c->generation))
            ++band_end;
        out += snprintf(out, (size_t)(end - out), "%s[%d,%d,\"", first ? "" : ",", y, band_end - y);
        out = base64(out, p.memory[y], (size_t)(band_end - y) * BOARD_BYTE_COLUMNS);
        *out++ = '"';
        *out++ = ']';
        first = false;
        y = band_end;
    }
    out += snprintf(out, (size_t)(end - out), "],\"touched\":[");
    first = true;
    for (const Touched& t : p.touched) {
        if (t.generation <= c->generation || t.generation > generation || c->generation == 0)
            continue;
        for (uint32_t i = 0; i < t.count; ++i) {
            out += snprintf(out, (size_t)(end - out), "%s[%u,%u,%u,%u]", first ? "" : ",", t.rects[i].x, t.rects[i].y,
                            t.rects[i].w, t.rects[i].h);
            first = false;
        }
    }
    const Figures& f = p.figures;
    out += snprintf(out, (size_t)(end - out),
                    "],\"bytes\":%llu,\"commands\":%llu,\"dropped\":%llu,\"broken\":%llu,\"unknown\":%llu,"
                    "\"pwm\":%d,\"rate\":%.0f,\"share\":%.2f,\"baud\":%u}\n\n",
                    (unsigned long long)f.bytes, (unsigned long long)f.commands, (unsigned long long)f.dropped,
                    (unsigned long long)f.broken, (unsigned long long)f.unknown, f.pwm, f.rate, f.share,
                    (unsigned)(options.baud ? options.baud : BOARD_BAUD));
    c->length = (size_t)(out - c->event);
    c->offset = 0;
    c->generation = generation;
}

// Waits for a generation the browser has not had, or for the keepalive;
// false when the server stops.
bool next_event(Client* c)
{
    // A stream's changes come every look: gathering them for a while
    // halves the wake-ups of a hundred browsers' threads, and an update
    // after a quiet spell still goes at once.
    const int64_t since_ms = (panelsim_now_ns() - c->sent_ns) / 1000000;
    if (c->generation != 0 && since_ms < EVENT_SPACING_MS)
        sleep_ms((int)(EVENT_SPACING_MS - since_ms));
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += KEEPALIVE_S;
    pthread_mutex_lock(&lock);
    while (!stopping && newest == c->generation) {
        if (pthread_cond_timedwait(&newer, &lock, &until) == ETIMEDOUT)
            break;
    }
    const bool stop = stopping, keepalive = newest == c->generation;
    pthread_mutex_unlock(&lock);
    if (stop)
        return false;
    if (keepalive) {
        memcpy(c->event, ":\n\n", 3);
        c->length = 3;
        c->offset = 0;
        return true;
    }
    pthread_rwlock_rdlock(&state_lock);
    build_event(c);
    pthread_rwlock_unlock(&state_lock);
    c->sent_ns = panelsim_now_ns();
    return true;
}

ssize_t read_events(void* context, uint64_t, char* buffer, size_t max)
{
    Client* c = static_cast<Client*>(context);
    if (c->offset == c->length && !next_event(c))
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t n = c->length - c->offset < max ? c->length - c->offset : max;
    memcpy(buffer, c->event + c->offset, n);
    c->offset += n;
    return (ssize_t)n;
}

void end_events(void* context)
{
    free(context);
    pthread_mutex_lock(&lock);
    --clients;
    pthread_mutex_unlock(&lock);
}

// ---- requests ----

MHD_Result respond_text(MHD_Connection* connection, unsigned status, const char* text)
{
    MHD_Response* r = MHD_create_response_from_buffer(strlen(text), (void*)text, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(r, "Allow", "GET, HEAD");
    const MHD_Result result = MHD_queue_response(connection, status, r);
    MHD_destroy_response(r);
    return result;
}

MHD_Result respond_events(MHD_Connection* connection)
{
    pthread_mutex_lock(&lock);
    const bool room = clients < LIVE_MAX_CLIENTS;
    if (room) {
        ++clients;
        ++streams_served;
    }
    pthread_mutex_unlock(&lock);
    if (!room)
        return respond_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many live views at once\n");
    Client* c = static_cast<Client*>(calloc(1, sizeof(Client)));
    if (c == nullptr) {
        end_events(nullptr);
        return respond_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "out of memory\n");
    }
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, read_events, c, end_events);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* upload_size, void**)
{
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)
        return respond_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "the live view only shows\n");
    if (*upload_size != 0)
        return respond_text(connection, MHD_HTTP_BAD_REQUEST, "no body is taken\n");
    if (strcmp(url, "/events") == 0)
        return respond_events(connection);
    for (int i = 0; i < LIVE_PAGE_FILES; ++i)
        if (strcmp(url, live_page_files[i].path) == 0)
            return MHD_queue_response(connection, MHD_HTTP_OK, page_responses[i]);
    return respond_text(connection, MHD_HTTP_NOT_FOUND, "not found\n");
}

// "[ADDR:]PORT" into an IPv4 address; false with the reason in *why.
bool parse_listen(const char* listen, sockaddr_in* out, const char** why)
{
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char* colon = strrchr(listen, ':');
    const char* port_text = colon ? colon + 1 : listen;
    if (colon) {
        char address[64];
        const size_t n = (size_t)(colon - listen);
        if (n == 0 || n >= sizeof address) {
            *why = "the address before the colon is missing or too long";
            return false;
        }
        memcpy(address, listen, n);
        address[n] = 0;
        if (inet_pton(AF_INET, address, &out->sin_addr) != 1) {
            *why = "the address is not an IPv4 address such as 127.0.0.1";
            return false;
        }
    }
    char* end = nullptr;
    errno = 0;
    const long port = strtol(port_text, &end, 10);
    if (errno || end == port_text || *end || port < 0 || port > 65535) {
        *why = "the port is not a number 0..65535";
        return false;
    }
    out->sin_port = htons((uint16_t)port);
    return true;
}

// Runs on a thread of its own at the lowest priority, which the server's
// threads inherit: a busy live view must not take the processor
// from the line's pacing.  The looker is not among them: it takes the
// session's lock, which the line's thread waits for, and must not be
// preempted while it holds it.
int start_errno;

void* start_server(void* arg)
{
    // SCHED_IDLE where the system allows it (it never preempts the line's
    // threads on waking), else nice +10; both are inherited.
    const sched_param idle = {0};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0)
        setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    const sockaddr_in* address = static_cast<const sockaddr_in*>(arg);
    daemon_handle = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, answer,
        nullptr, MHD_OPTION_SOCK_ADDR, (const sockaddr*)address, MHD_OPTION_CONNECTION_LIMIT,
        (unsigned)(LIVE_MAX_CLIENTS + 16), MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)(3 * KEEPALIVE_S),
        MHD_OPTION_THREAD_STACK_SIZE, (size_t)(256 * 1024), MHD_OPTION_END);
    // errno is this thread's: the reason a failed start had (the bind's, as
    // EADDRINUSE for a port that is taken), for the message of the caller's.
    start_errno = daemon_handle == nullptr ? errno : 0;
    return nullptr;
}

}  // namespace

bool live_parse_listen(const char* listen)
{
    sockaddr_in address;
    const char* why = "";
    if (parse_listen(listen, &address, &why))
        return true;
    fprintf(stderr, "panelsim: bad value for --http: %s (%s; [ADDR:]PORT, e.g. 8080 or 0.0.0.0:8080)\n", listen,
            why);
    return false;
}

bool live_start(const LiveOptions* o)
{
    options = *o;
    sockaddr_in address;
    const char* why = "";
    if (!parse_listen(options.listen, &address, &why))
        return live_parse_listen(options.listen);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&newer, &attr);
    pthread_condattr_destroy(&attr);
    published.generation = newest = 1;  // a browser's first event comes at once, with the whole panel
    boot_id = (uint64_t)panelsim_now_ns() ^ ((uint64_t)getpid() << 40);
    for (int i = 0; i < LIVE_PAGE_FILES; ++i) {
        const LivePageFile& f = live_page_files[i];
        page_responses[i] = MHD_create_response_from_buffer(f.size, (void*)f.bytes, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(page_responses[i], "Content-Type", f.type);
        MHD_add_response_header(page_responses[i], "Cache-Control", "no-cache");
        MHD_add_response_header(page_responses[i], "X-Content-Type-Options", "nosniff");
        // The page loads nothing but its own script, style and events.
        MHD_add_response_header(page_responses[i], "Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'self'");
    }
    // The line's thread takes the signals (a signalfd): the server's
    // threads, and the connection threads they start, block every one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t starter;
    if (pthread_create(&starter, nullptr, start_server, &address) == 0)
        pthread_join(starter, nullptr);
    looker_running = daemon_handle != nullptr && pthread_create(&looker, nullptr, look_loop, nullptr) == 0;
    if (looker_running)
        pthread_setname_np(looker, "live-look");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    char shown[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, shown, sizeof shown);
    if (daemon_handle == nullptr) {
        if (start_errno != 0)
            fprintf(stderr, "panelsim: the live view cannot listen on %s:%u: %s\n", shown, ntohs(address.sin_port),
                    strerror(start_errno));
        else
            fprintf(stderr, "panelsim: the live view cannot listen on %s:%u\n", shown, ntohs(address.sin_port));
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_handle, MHD_DAEMON_INFO_BIND_PORT);
    const unsigned port = info ? info->port : ntohs(address.sin_port);
    if (address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        fprintf(stderr,
                "panelsim: warning: the live view listens on %s, not on this machine alone: whoever reaches "
                "port %u sees the panel\n",
                shown, port);
    fprintf(stderr, "panelsim: live view on http://%s:%u/\n", strcmp(shown, "0.0.0.0") ? shown : "127.0.0.1", port);
    return true;
}

void live_stop(void)
{
    if (daemon_handle == nullptr)
        return;
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&newer);
    pthread_mutex_unlock(&lock);
    if (looker_running)
        pthread_join(looker, nullptr);
    MHD_stop_daemon(daemon_handle);
    daemon_handle = nullptr;
    fprintf(stderr, "panelsim: the live view served %llu event streams\n", (unsigned long long)streams_served);
    for (MHD_Response*& r : page_responses) {
        MHD_destroy_response(r);
        r = nullptr;
    }
}
