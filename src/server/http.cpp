#include "server/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/environment.h"
#include "core/text.h"
#include "core/versions.h"

namespace brm::http {

namespace {

using Clock = std::chrono::steady_clock;

// An error body is read for its detail only: past this much, reading stops and the answer
// counts as complete, so an endless one cannot hold the caller.
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;
// A success body kept in memory (a JSON answer) larger than this is refused, not truncated.
constexpr std::size_t MAX_ANSWER = 64 * 1024 * 1024;
// libcurl's receive buffer: large pieces keep the per-call cost low on fast downloads (1 MiB
// took a tenth less CPU than 64 KiB on a loopback download, and kept the hashing thread fed).
constexpr long RECEIVE_BUFFER = 1024 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("No se pudo iniciar el cliente HTTP.");
        }
    });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_followed_redirect(long status, const Fields& headers) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
        return false;
    }
    return std::any_of(headers.begin(), headers.end(),
                       [](const auto& h) { return iequals(h.first, "Location"); });
}

// What each libcurl result told apart means: its kind and our Spanish reason for the player,
// one row per code, so that no code has a kind without a reason or the other way round.
struct CurlMeaning {
    CURLcode code;
    Failure failure;
    const char* reason;
};

// The reasons that several codes share.
constexpr const char* TLS_FAILED =
    "no se pudo establecer la conexión segura (HTTPS) con el servidor.";
constexpr const char* MALFORMED = "la respuesta del servidor llegó mal formada.";

constexpr CurlMeaning CURL_MEANINGS[] = {
    {CURLE_COULDNT_CONNECT, Failure::Connect,
     "el servidor no acepta conexiones; puede estar apagado, o la dirección o el puerto no son los "
     "correctos."},
    // Only the connect time-out is set on the handle.
    {CURLE_OPERATION_TIMEDOUT, Failure::Connect,
     "el servidor no contestó a tiempo; puede estar apagado, o la red está cortada."},
    {CURLE_COULDNT_RESOLVE_HOST, Failure::Resolve,
     "no existe un servidor con ese nombre; revisá la dirección y tu conexión a internet."},
    {CURLE_COULDNT_RESOLVE_PROXY, Failure::Resolve,
     "no se encontró el proxy que usa esta PC; revisá su configuración."},
    {CURLE_PEER_FAILED_VERIFICATION, Failure::Tls,
     "el certificado del servidor no es válido para esa dirección o no es de confianza; por "
     "seguridad no se mandó nada."},
    {CURLE_SSL_CACERT_BADFILE, Failure::Tls,
     "no se pudieron leer los certificados de confianza de esta PC."},
    {CURLE_SSL_CONNECT_ERROR, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_CERTPROBLEM, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_CIPHER, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_ISSUER_ERROR, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_INVALIDCERTSTATUS, Failure::Tls, TLS_FAILED},
    {CURLE_SSL_CRL_BADFILE, Failure::Tls, TLS_FAILED},
    {CURLE_USE_SSL_FAILED, Failure::Tls, TLS_FAILED},
    {CURLE_URL_MALFORMAT, Failure::BadUrl,
     "la dirección del servidor no es válida; revisala en «Configurar»."},
    {CURLE_UNSUPPORTED_PROTOCOL, Failure::BadUrl,
     "la dirección tiene que empezar con http:// o https://."},
    {CURLE_TOO_MANY_REDIRECTS, Failure::TooManyRedirects,
     "el servidor redirigió el pedido demasiadas veces."},
    {CURLE_RECV_ERROR, Failure::Broken,
     "se cortó la conexión con el servidor (la cerró o la reinició del otro lado)."},
    {CURLE_SEND_ERROR, Failure::Broken,
     "se cortó la conexión mientras se mandaban datos al servidor."},
    {CURLE_GOT_NOTHING, Failure::Broken, "el servidor cerró la conexión sin contestar."},
    {CURLE_PARTIAL_FILE, Failure::Broken,
     "la respuesta del servidor llegó incompleta porque se cortó la conexión."},
    {CURLE_WEIRD_SERVER_REPLY, Failure::Broken,
     "lo que contesta en esa dirección no es un servidor web; revisá el puerto."},
    {CURLE_BAD_CONTENT_ENCODING, Failure::Broken, MALFORMED},
    {CURLE_HTTP2, Failure::Broken, MALFORMED},
    {CURLE_HTTP2_STREAM, Failure::Broken, MALFORMED},
    {CURLE_HTTP3, Failure::Broken, MALFORMED},
    {CURLE_OUT_OF_MEMORY, Failure::Other, "no hay memoria suficiente en esta PC."},
};

// The row of `rc`, or null for a code that has none.
const CurlMeaning* meaning_of(int rc) {
    for (const CurlMeaning& m : CURL_MEANINGS) {
        if (m.code == rc)
            return &m;
    }
    return nullptr;
}

Failure failure_of(CURLcode rc) {
    const CurlMeaning* m = meaning_of(rc);
    return m ? m->failure : Failure::Other;
}

struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next)
            throw std::bad_alloc();
        list = next;
    }
};

struct Mime {
    curl_mime* mime = nullptr;
    ~Mime() { curl_mime_free(mime); }
};

}  // namespace

std::optional<Origin> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // The same guess of a missing scheme as the transfer itself makes.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&u](CURLUPart what, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(u.get(), what, &value, flags) != CURLUE_OK || !value)
            return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return Origin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

bool same_origin(const std::string& a, const std::string& b) {
    const auto x = origin_of(a);
    return x && x == origin_of(b);
}

std::string user_agent() {
    return "BrasmereClient/" + std::string(brm::VERSION);
}

std::optional<std::string> header_of(const Fields& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Response::header(std::string_view name) const {
    return header_of(headers, name);
}

TransportError::TransportError(Failure failure, int curl_code, std::string reason,
                               std::string detail, bool body_started, long status, Fields headers)
    : Error(curl_code ? detail + " (libcurl " + std::to_string(curl_code) + ")" : detail),
      failure_(failure),
      curl_code_(curl_code),
      reason_(std::move(reason)),
      detail_(std::move(detail)),
      body_started_(body_started),
      status_(status),
      headers_(std::move(headers)) {}

std::string transport_reason(int curl_code) {
    if (const CurlMeaning* m = meaning_of(curl_code))
        return m->reason;
    return "falló la conexión (código " + std::to_string(curl_code) +
           " de libcurl); el detalle queda en client.log.";
}

std::string TransportError::kind_text() const {
    switch (failure_) {
        case Failure::Connect: return "Error de conexión";
        case Failure::Resolve: return "No se encontró el servidor";
        case Failure::Tls: return "Conexión segura rechazada";
        case Failure::ReadTimeout: return "Tiempo de espera agotado";
        case Failure::BadUrl: return "Dirección no válida";
        case Failure::TooManyRedirects: return "Demasiadas redirecciones";
        case Failure::Broken: return "Transferencia interrumpida";
        case Failure::TooLarge: return "Respuesta demasiado grande";
        case Failure::Cancelled: return "Cancelado";
        case Failure::Other: break;
    }
    return "Error del cliente HTTP";
}

// What one transfer needs inside libcurl's callbacks.
struct Transfer {
    CURL* curl;
    BodySink* sink;
    Response response;
    std::chrono::milliseconds read_timeout;
    Clock::time_point activity = Clock::now();
    const TransferHooks& hooks;
    curl_off_t seen_down = 0;
    curl_off_t seen_up = 0;
    bool final_headers = false;  // the final answer's status line and headers are complete
    bool read_timed_out = false;
    bool cancelled = false;
    bool connected = false;  // a connection is ready and the request is about to be sent
    std::exception_ptr sink_error;
    bool error_body_full = false;
    bool answer_too_large = false;
    std::uint64_t body_done = 0;   // bytes of the success body handed to the sink
    std::uint64_t body_total = 0;  // its Content-Length; 0 when the answer gave none

    // Tells the caller how far the counted body is; `done` is kept from going back.
    void report(std::uint64_t done, std::uint64_t total) const {
        if (hooks.on_progress)
            hooks.on_progress(done, total);
    }

    bool cancel_asked() const { return hooks.cancel && hooks.cancel->load(); }

    // Whether the transfer must stop now: the caller cancelled, or no byte came for longer than
    // the read time-out once the connection was ready (before that the connect time-out rules,
    // which libcurl keeps itself).
    bool must_stop() {
        if (cancel_asked()) {
            cancelled = true;
            return true;
        }
        if (connected && Clock::now() - activity > read_timeout) {
            read_timed_out = true;
            return true;
        }
        return false;
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    size_t on_header(const char* data, size_t n) {
        activity = Clock::now();
        std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/") {
            // A new answer begins (after a redirect or a 100 Continue): forget the last one.
            response.headers.clear();
            final_headers = false;
            return n;
        }
        if (trim(line).empty()) {
            long code = status();
            const bool redirect = is_followed_redirect(code, response.headers);
            final_headers = code >= 200 && !redirect;
            if (final_headers && code < 400) {
                body_total = content_length();
                if (sink) {
                    try {
                        sink->begin(code, response.headers);
                    } catch (...) {
                        sink_error = std::current_exception();
                        return 0;  // makes libcurl stop before the body
                    }
                }
            }
            // The next address may need a new connection: the connect time-out governs again.
            if (redirect)
                connected = false;
            return n;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            response.headers.emplace_back(trim(line.substr(0, colon)),
                                          trim(line.substr(colon + 1)));
        }
        return n;
    }

    std::uint64_t content_length() const {
        auto it = std::find_if(response.headers.begin(), response.headers.end(),
                               [](const auto& h) { return iequals(h.first, "Content-Length"); });
        if (it == response.headers.end())
            return 0;
        std::uint64_t value = 0;
        auto [end, ec] =
            std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
        return ec == std::errc() && end == it->second.data() + it->second.size() ? value : 0;
    }

    size_t on_body(const char* data, size_t n) {
        activity = Clock::now();
        if (sink && status() < 400) {
            try {
                for (size_t at = 0; at < n; at += MAX_PIECE) {
                    sink->write(std::string_view(data + at, std::min(MAX_PIECE, n - at)));
                }
            } catch (...) {
                sink_error = std::current_exception();
                return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
            }
            body_done += n;
            report(body_done, std::max(body_total, body_done));
            return n;
        }
        if (status() >= 400) {
            response.body.append(data, std::min(n, MAX_ERROR_BODY - response.body.size()));
            if (response.body.size() < MAX_ERROR_BODY)
                return n;
            error_body_full = true;
            return 0;  // enough for the detail; stops the transfer
        }
        if (response.body.size() + n > MAX_ANSWER) {
            answer_too_large = true;
            return 0;
        }
        response.body.append(data, n);
        return n;
    }

    void on_connected() {
        connected = true;
        activity = Clock::now();
    }

    // Any new byte in either direction restarts the read clock, which the driving loop checks
    // (must_stop). A cancel stops the transfer from here too, without waiting for the loop.
    int on_progress(curl_off_t dlnow, curl_off_t ulnow) {
        if (!connected || dlnow != seen_down || ulnow != seen_up) {
            seen_down = dlnow;
            seen_up = ulnow;
            activity = Clock::now();
        }
        if (cancel_asked()) {
            cancelled = true;
            return 1;  // CURLE_ABORTED_BY_CALLBACK
        }
        return 0;
    }
};

namespace {

// The file part of a multipart form, read through callbacks so that the caller's open stream
// is used and libcurl can rewind it when a redirect or an auth round needs the body again.
struct PartReader {
    std::istream* stream;
    std::streampos start;
    std::uint64_t size;
    Transfer* transfer;
    std::uint64_t offset = 0;  // where the next read starts, from the part's beginning
    std::uint64_t reported = 0;
};

size_t read_part(char* buffer, size_t size, size_t count, void* arg) {
    auto* r = static_cast<PartReader*>(arg);
    if (r->transfer->cancel_asked()) {
        r->transfer->cancelled = true;
        return CURL_READFUNC_ABORT;
    }
    r->stream->read(buffer, static_cast<std::streamsize>(size * count));
    if (r->stream->bad()) {
        return CURL_READFUNC_ABORT;
    }
    const auto got = static_cast<std::uint64_t>(r->stream->gcount());
    const auto& hooks = r->transfer->hooks;
    if (got > 0 && r->offset + got >= r->size && hooks.commit && !hooks.commit()) {
        r->transfer->cancelled = true;
        return CURL_READFUNC_ABORT;
    }
    r->transfer->activity = Clock::now();
    r->offset += got;
    // A rewound part is read again from its start: the figure waits until it is past the old.
    if (r->offset > r->reported) {
        r->reported = r->offset;
        r->transfer->report(r->reported, r->size);
    }
    return static_cast<size_t>(got);
}

int seek_part(void* arg, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    r->stream->clear();
    r->stream->seekg(r->start + static_cast<std::streamoff>(offset));
    r->offset = static_cast<std::uint64_t>(offset);
    return r->stream->fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

size_t header_cb(char* data, size_t size, size_t count, void* arg) {
    return static_cast<Transfer*>(arg)->on_header(data, size * count);
}

size_t write_cb(char* data, size_t size, size_t count, void* arg) {
    return static_cast<Transfer*>(arg)->on_body(data, size * count);
}

int progress_cb(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    return static_cast<Transfer*>(arg)->on_progress(dlnow, ulnow);
}

// Called once a connection (new or reused) is ready, just before each request goes out.
int prereq_cb(void* arg, char*, char*, int, int) {
    static_cast<Transfer*>(arg)->on_connected();
    return CURL_PREREQFUNC_OK;
}

}  // namespace

struct Session::Impl {
    SessionOptions options;
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Runs the transfer on the multi handle, waking at least every TICK to check the read
    // time-out and the cancel flag: the easy interface alone would only look once a second.
    CURLcode run(Transfer& t);

    std::string full_url(const Request& req) const {
        std::string url = req.url;
        char sep = url.find('?') == std::string::npos ? '?' : '&';
        for (const auto& [key, value] : req.query) {
            char* k = curl_easy_escape(curl, key.data(), static_cast<int>(key.size()));
            char* v = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
            url += sep;
            url += k ? k : "";
            url += '=';
            url += v ? v : "";
            curl_free(k);
            curl_free(v);
            sep = '&';
        }
        return url;
    }

    void set_common(Transfer& t, const Request& req, const std::string& url) {
        curl_easy_reset(curl);  // keeps the open connections and caches
        errbuf[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options.ca_file) {
            std::string ca = options.ca_file->string();
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the text
        }
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent().c_str());
        if (options.bearer_token) {
            // libcurl sends this credential only to the first request's scheme, host and port;
            // a custom Authorization header would be at the mercy of the library's version.
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
            curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, options.bearer_token->c_str());
        }
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(req.timeouts.connect.count()));
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_cb);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, prereq_cb);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    }

    // Throws what the transfer's outcome calls for; returns when a complete answer came.
    void raise_failure(Transfer& t, CURLcode rc, const Request& req) const;

    std::string describe(CURLcode rc) const {
        return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
};

Session::Session(SessionOptions options) : impl_(std::make_unique<Impl>()) {
    global_init();
    // libcurl itself reads no variable for this (only the curl tool does), so it is read here,
    // where every session of the program is made: the API's and the self-update's alike.
    if (!options.ca_file)
        options.ca_file = env_path("CURL_CA_BUNDLE");
    impl_->options = std::move(options);
    impl_->curl = curl_easy_init();
    impl_->multi = curl_multi_init();
    if (!impl_->curl || !impl_->multi) {
        curl_easy_cleanup(impl_->curl);
        curl_multi_cleanup(impl_->multi);
        throw std::runtime_error("No se pudo iniciar el cliente HTTP.");
    }
}

Session::~Session() {
    curl_multi_cleanup(impl_->multi);
    curl_easy_cleanup(impl_->curl);
}

CURLcode Session::Impl::run(Transfer& t) {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        throw std::runtime_error("No se pudo iniciar el cliente HTTP.");
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;  // what a stop of ours leaves
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        if (CURLMsg* msg = curl_multi_info_read(multi, &queued); msg && msg->msg == CURLMSG_DONE) {
            rc = msg->data.result;
            break;
        }
        if (t.must_stop())
            break;
        // Waits for the socket or libcurl's own next timer, but never longer than a tick.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(TICK.count()), nullptr) !=
            CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return rc;
}

namespace {

// What a request sends beside its address, alive for the whole transfer.
struct Outgoing {
    Slist headers;
    Mime mime;
    std::deque<PartReader> readers;  // stable addresses for the read callbacks
};

void attach_form(CURL* curl, const Request& req, Transfer& t, Outgoing& out) {
    out.mime.mime = curl_mime_init(curl);
    for (const FormPart& p : req.form) {
        curl_mimepart* part = curl_mime_addpart(out.mime.mime);
        curl_mime_name(part, p.name.c_str());
        if (p.stream) {
            out.readers.push_back({p.stream, p.stream->tellg(), p.size, &t});
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.size), read_part, seek_part, nullptr,
                              &out.readers.back());
            curl_mime_filename(part, p.filename.c_str());
        } else {
            curl_mime_data(part, p.value.data(), p.value.size());
        }
        if (!p.content_type.empty())
            curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, out.mime.mime);
}

void attach_body(CURL* curl, const Request& req, Transfer& t, Outgoing& out) {
    // A large upload would otherwise wait for a "100 Continue" that not every server sends.
    out.headers.add("Expect:");
    for (const auto& [name, value] : req.headers)
        out.headers.add(name + ": " + value);
    if (!req.form.empty()) {
        attach_form(curl, req, t, out);
    } else if (req.method == Method::Post) {
        const std::string& body = req.body ? *req.body : std::string();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        // Without a type of its own, libcurl would label even an empty body as a form.
        out.headers.add("Content-Type:" +
                        (req.content_type.empty() ? std::string() : " " + req.content_type));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, out.headers.list);
}

std::string seconds_text(std::chrono::milliseconds d) {
    auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The same in words, for the player: "1 segundo", "20 segundos", "300 milisegundos", with a
// no-break space so that a wrapped message never leaves the number alone at a line's end.
std::string seconds_words(std::chrono::milliseconds d) {
    constexpr const char* NBSP = "\u00a0";
    const auto ms = d.count();
    if (ms % 1000 != 0)
        return std::to_string(ms) + NBSP + "milisegundos";
    return std::to_string(ms / 1000) + NBSP + (ms == 1000 ? "segundo" : "segundos");
}

}  // namespace

void Session::Impl::raise_failure(Transfer& t, CURLcode rc, const Request& req) const {
    if (t.sink_error)
        std::rethrow_exception(t.sink_error);
    const long status = t.final_headers ? t.status() : 0;
    Fields got = t.final_headers ? t.response.headers : Fields{};
    if (t.cancelled)
        throw TransportError(Failure::Cancelled, 0, "cancelado.", "cancelado", t.final_headers,
                             status, got);
    if (t.read_timed_out) {
        throw TransportError(Failure::ReadTimeout, 0,
                             "el servidor dejó de mandar datos durante más de " +
                                 seconds_words(req.timeouts.read) + ".",
                             "no llegaron datos durante más de " + seconds_text(req.timeouts.read),
                             t.final_headers, status, got);
    }
    if (t.answer_too_large) {
        throw TransportError(Failure::TooLarge, 0, "la respuesta supera los 64 MiB.",
                             "la respuesta supera los 64 MiB", t.final_headers, status, got);
    }
    // An error body cut short on purpose still is a complete answer.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.error_body_full)) {
        Failure failure = failure_of(rc);
        std::string reason = transport_reason(rc);
        // libcurl reports an answer that is not HTTP at all (another service on that port) as
        // an unsupported protocol; the address was fine, the answer was not.
        if (failure == Failure::BadUrl && t.connected) {
            failure = Failure::Broken;
            reason = transport_reason(CURLE_WEIRD_SERVER_REPLY);
        }
        throw TransportError(failure, rc, std::move(reason), describe(rc), t.final_headers, status,
                             got);
    }
}

Response Session::perform(const Request& req, BodySink* sink) {
    CURL* curl = impl_->curl;
    Transfer t{curl, sink, {}, req.timeouts.read, Clock::now(), req.hooks};
    const std::string url = impl_->full_url(req);
    impl_->set_common(t, req, url);
    Outgoing out;
    attach_body(curl, req, t, out);

    CURLcode rc = impl_->run(t);
    // Nothing on the handle may point at this call's locals once it returns.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);

    impl_->raise_failure(t, rc, req);
    t.response.status = t.status();
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    t.response.url = effective ? effective : url;
    return std::move(t.response);
}

}  // namespace brm::http
