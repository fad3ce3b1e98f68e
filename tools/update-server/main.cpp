// update-server: an HTTPS stand-in for the maker's update service, on
// 127.0.0.1 only. It answers the version check from a products file, serves
// installer files, and can be told to misbehave in every way the client must
// survive.

#include "Certificates.h"
#include "Protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kHelp = R"(Usage: update-server --cert FILE --key FILE [OPTIONS]
       update-server --make-cert DIR

An HTTPS test server for the update service, listening on 127.0.0.1 only.
The first line it prints is "listening on https://127.0.0.1:PORT/". It runs
until it gets SIGTERM or SIGINT.

Options:
  --port N         port to listen on; 0 (the default) picks a free one
  --cert FILE      server certificate (PEM)
  --key FILE       its private key (PEM)
  --products FILE  products and versions, read again for every request:
                     {"murmel-chat-desktop": {"version": "2.12.0.0",
                      "updateurl": "${SERVER}/files/setup.exe",
                      "message": "..."}}
                   ${SERVER} stands for https://127.0.0.1:PORT
  --files DIR      files served at /files/NAME (with Content-Length)
  --log FILE       appends one line per request: method, path and query,
                   Content-Type and body, separated by tabs
  --fail MODE      fault for every request that names none (see below)
  --status N       answer every request with HTTP status N
  --delay MS       wait MS milliseconds before answering
  --chunked        send bodies with chunked transfer encoding
  --make-cert DIR  write into DIR a test CA (ca.pem, ca.key), a server
                   certificate for 127.0.0.1 and localhost signed by it
                   (server.pem, server.key), one signed by it for another
                   host name (wronghost.pem, .key) and a self-signed one
                   (selfsigned.pem, .key), then exit
  --help           show this text

Requests:
  POST /           (any path outside /files/) the version check:
                   {"mode":"getversion","app":ID,"client-version":V}
                   answered {"result":true,"version":...,"updateurl":...}
                   or {"result":false,"message":"Unknown application."}
  GET /files/NAME  the file NAME of --files

Each request may override the defaults in its query:
  ?fail=MODE  ?status=N  ?delay=MS  ?chunked=1
e.g. POST /?fail=hang, GET /files/setup.exe?fail=cut, POST /?status=503.

Fault modes:
  hang           read the request and never answer
  cut            announce the whole Content-Length, send half, close
  redirect       302 to the same address without "fail" (stays https)
  redirect-http  302 to the same path on http://
  empty          200 with an empty body
  badjson        200 with a body that is not JSON        (version check)
  notobject      200 with a JSON array                   (version check)
  types          "result" is a string, not a Boolean     (version check)
  version-type   "version" is a number, not a string     (version check)
  noresult       an answer without "result"              (version check)
  noversion      "result" true but no "version"          (version check)
  badversion     "version" is "2.x"                      (version check)
A bad certificate is a matter of --cert/--key: serve selfsigned.pem or
wronghost.pem from --make-cert.
)";

// Per-request misbehaviour. An empty mode, status 0 and delayMs 0 each mean no override, and
// chunked false means a plain body. Command-line options fill the defaults in config.fault; Handle
// copies them and lets query parameters override each field.
struct Fault {
    std::string mode;
    unsigned status = 0;
    unsigned delayMs = 0;
    bool chunked = false;
};

// port 0 lets the system pick; Serve replaces it with the port actually bound.
struct Config {
    int port = 0;
    std::string cert, key, products, files, log;
    Fault fault;
};

// Filled by main before Serve runs and read by every handler; serverBase is set by Serve once the
// port is known, before any request can arrive.
Config config;
std::string serverBase; // https://127.0.0.1:PORT

// Accepts only a whole base-10 number that fits in 32 bits: "250" gives 250, while "", "25ms" or a
// value that overflows unsigned long throws an error naming what was being parsed.
unsigned ToUnsigned(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || errno || v > 0xFFFFFFFFul)
        throw std::runtime_error(std::string("invalid ") + what + ": " + text);
    return static_cast<unsigned>(v);
}

unsigned ToStatus(const char* text) {
    // Limits a forced status to 200 through 599, so "404" passes and "99" or "600" throws.
    unsigned status = ToUnsigned(text, "status");
    if (status < 200 || status > 599)
        throw std::runtime_error(std::string("invalid status: ") + text);
    return status;
}

// The empty string is listed so that no fault passes the check; any other name must match one mode
// exactly.
bool KnownMode(const std::string& mode) {
    static const char* const modes[] = {
        "",          "hang",  "cut",          "redirect", "redirect-http", "empty",     "badjson",
        "notobject", "types", "version-type", "noresult", "noversion",     "badversion"};
    for (const char* m : modes)
        if (mode == m)
            return true;
    return false;
}

std::optional<std::string> ReadFile(const std::string& path) {
    // Read in binary mode so an installer's bytes arrive unchanged; nullopt only when the file
    // cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens the log file for each request and closes it again, so every line is on disk once the
// request is logged; when it cannot be opened the line is dropped without an error.
void Log(SoupServerMessage* msg, const std::string& pathAndQuery) {
    if (config.log.empty())
        return;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    const char* type =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Content-Type");
    std::string line = std::string(soup_server_message_get_method(msg)) + "\t" + pathAndQuery +
                       "\t" + (type ? type : "") + "\t" +
                       std::string(body->data ? body->data : "", static_cast<size_t>(body->length));
    // CR and LF become spaces, so a multi-line body still fills exactly one log line.
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (FILE* f = std::fopen(config.log.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The request's query parameters without `drop`, encoded again.
std::string QueryWithout(GHashTable* query, const char* drop) {
    // Without a query there is nothing to keep, and an empty result adds no "?" to the redirect
    // target.
    if (!query)
        return {};
    // The copy has no destroy functions, so it only borrows the keys and values of query, which
    // stays owned by the caller; unref frees the table alone. Example: fail=redirect&delay=5
    // encodes to "?delay=5".
    GHashTable* copy = g_hash_table_new(g_str_hash, g_str_equal);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &k, &v))
        if (std::strcmp(static_cast<const char*>(k), drop) != 0)
            g_hash_table_insert(copy, k, v);
    std::string encoded;
    if (g_hash_table_size(copy) > 0) {
        gchar* e = soup_form_encode_hash(copy);
        encoded = std::string("?") + e;
        g_free(e);
    }
    g_hash_table_unref(copy);
    return encoded;
}

// Writes the answer by hand on the stolen connection: the headers announce
// the whole body, half of it follows, then the connection is closed.
void DeliverCut(SoupServerMessage* msg, const updateserver::Answer& answer) {
    // After stealing, libsoup no longer writes this message, so the status line and headers are
    // written by hand; when no connection can be taken, nothing is sent.
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream)
        return;
    // Content-Length announces the full size but only the first half follows: a 1001-byte body
    // sends 500 bytes. Errors from write, flush and close are ignored.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType +
                       "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                       "\r\nConnection: close\r\n\r\n" +
                       answer.body.substr(0, answer.body.size() / 2);
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    // Closing right after the half body makes the client see the connection end before the
    // announced length arrives.
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// cut bypasses libsoup's response writing; every other mode fills the message, which libsoup sends
// when the handler returns or the message is unpaused.
void Deliver(SoupServerMessage* msg, const updateserver::Answer& answer, const Fault& fault) {
    if (fault.mode == "cut") {
        DeliverCut(msg, answer);
        return;
    }
    soup_server_message_set_status(msg, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", answer.contentType.c_str());
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // The body goes in 4096-byte pieces, e.g. 10000 bytes as 4096, 4096 and 1808, and completing
    // it lets the final chunk be sent.
    if (fault.chunked) {
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        const size_t chunk = 4096;
        for (size_t at = 0; at < answer.body.size(); at += chunk) {
            size_t n = std::min(chunk, answer.body.size() - at);
            soup_message_body_append(body, SOUP_MEMORY_COPY, answer.body.data() + at, n);
        }
        soup_message_body_complete(body);
    } else {
        soup_message_body_append(body, SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
    }
}

// A file of --files by its bare name; nothing outside the folder.
updateserver::Answer FileAnswer(const std::string& name) {
    // The name is checked before the disk is touched: a leading dot rules out "." and ".." as well
    // as hidden files, and either slash would reach another folder. Both failures give the same
    // 404.
    updateserver::Answer a;
    a.contentType = "application/octet-stream";
    if (config.files.empty() || name.empty() || name[0] == '.' ||
        name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        a.status = 404;
        a.contentType = "text/plain";
        a.body = "Not found.\n";
        return a;
    }
    // E.g. "setup.exe" with --files /srv/out reads /srv/out/setup.exe; a missing or unreadable
    // file is 404 too.
    auto content = ReadFile(config.files + "/" + name);
    if (!content) {
        a.status = 404;
        a.contentType = "text/plain";
        a.body = "Not found.\n";
        return a;
    }
    a.body = std::move(*content);
    return a;
}

// An answer held back for --delay or ?delay. msg carries an extra reference while the answer
// waits, source is the timer, and finishedHandler is the signal that fires if the client leaves
// first. Exactly one of OnDelayElapsed and OnDelayedFinished frees the record.
struct Delayed {
    SoupServerMessage* msg;
    updateserver::Answer answer;
    Fault fault;
    guint source = 0;
    gulong finishedHandler = 0;
};

void OnDelayedFinished(SoupServerMessage*, gpointer user) {
    // The client went away while we waited: nothing is left to answer.
    auto* d = static_cast<Delayed*>(user);
    // Removing the timer keeps OnDelayElapsed from running on the deleted record.
    g_source_remove(d->source);
    g_object_unref(d->msg);
    delete d;
}

gboolean OnDelayElapsed(gpointer user) {
    auto* d = static_cast<Delayed*>(user);
    // Disconnected first, because delivering lets the message finish, which would otherwise run
    // OnDelayedFinished on d after it is deleted here.
    g_signal_handler_disconnect(d->msg, d->finishedHandler);
    Deliver(d->msg, d->answer, d->fault);
    // A cut answer has taken over the connection, so the message is not unpaused.
    if (d->fault.mode != "cut")
        soup_server_message_unpause(d->msg);
    g_object_unref(d->msg);
    delete d;
    // G_SOURCE_REMOVE ends the timer, so its id is never removed a second time.
    return G_SOURCE_REMOVE;
}

void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer) {
    GUri* uri = soup_server_message_get_uri(msg);
    const char* rawQuery = g_uri_get_query(uri);
    // The raw query is logged as it was received, not as the parsed table.
    std::string pathAndQuery = std::string(path) + (rawQuery ? std::string("?") + rawQuery : "");
    // Logged before any check, so rejected and failing requests appear in the log too.
    Log(msg, pathAndQuery);

    // Starts from the command-line defaults, and each query parameter replaces one field:
    // ?delay=200 keeps the default fail mode but waits 200 ms.
    Fault fault = config.fault;
    try {
        if (query) {
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(query, "fail")))
                fault.mode = v;
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(query, "status")))
                fault.status = ToStatus(v);
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(query, "delay")))
                fault.delayMs = ToUnsigned(v, "delay");
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(query, "chunked")))
                fault.chunked = std::strcmp(v, "0") != 0;
        }
        // This rejects an unknown ?fail=; a bad number or status from the query ends in the same
        // 400 answer, with the exception text as its body.
        if (!KnownMode(fault.mode))
            throw std::runtime_error("unknown fail mode: " + fault.mode);
    } catch (const std::exception& e) {
        soup_server_message_set_status(msg, 400, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, e.what(),
                                         std::strlen(e.what()));
        return;
    }

    // Handle runs once the request is read; the connection stays open until the client gives up.
    if (fault.mode == "hang") {
        soup_server_message_pause(msg); // and never unpause
        return;
    }
    if (fault.mode == "redirect-http" || fault.mode == "redirect") {
        // redirect points to the same https path with fail removed, so following it once gets a
        // normal answer unless --fail set redirect as the default. redirect-http keeps only the
        // path, drops the query, and switches the scheme to http on the TLS port.
        std::string target = fault.mode == "redirect"
                                 ? serverBase + path + QueryWithout(query, "fail")
                                 : "http://127.0.0.1:" + std::to_string(config.port) + path;
        soup_server_message_set_redirect(msg, 302, target.c_str());
        return;
    }

    const std::string method = soup_server_message_get_method(msg);
    const bool isFile = g_str_has_prefix(path, "/files/");
    updateserver::Answer answer;
    // Precedence: a forced status wins over every mode, then empty, then the file route, then the
    // method check, then the broken version-check bodies, and last the real answer. Example: POST
    // /files/x?status=503 gets the 503 page, not 405.
    if (fault.status) {
        answer.status = fault.status;
        answer.contentType = "text/html";
        answer.body = "<html><body>Error " + std::to_string(fault.status) + "</body></html>\n";
    } else if (fault.mode == "empty") {
        answer.body.clear();
    } else if (isFile) {
        // Only GET and HEAD reach files; a 405 is answered at once, with no body and without any
        // delay.
        if (method != "GET" && method != "HEAD") {
            soup_server_message_set_status(msg, 405, nullptr);
            return;
        }
        // The pointer moves past "/files/", so /files/setup.exe looks up setup.exe.
        answer = FileAnswer(path + std::strlen("/files/"));
    } else if (method != "POST") {
        soup_server_message_set_status(msg, 405, nullptr);
        return;
    } else if (auto broken = updateserver::BrokenUpdateAnswer(fault.mode)) {
        answer = *broken;
    } else {
        // The request body may not end in a NUL, so it is copied by its length.
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        answer = updateserver::UpdateAnswer(
            std::string(body->data ? body->data : "", static_cast<size_t>(body->length)),
            config.products, serverBase);
    }

    // The message is referenced and paused so it survives this handler returning and libsoup does
    // not send an empty response. The finished handler is connected before the timer starts, and
    // the Delayed record owns the answer until one of the two callbacks frees it.
    if (fault.delayMs > 0) {
        auto* d = new Delayed{msg, std::move(answer), fault};
        g_object_ref(msg);
        soup_server_message_pause(msg);
        d->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(OnDelayedFinished), d);
        d->source = g_timeout_add(fault.delayMs, OnDelayElapsed, d);
        return;
    }
    Deliver(msg, answer, fault);
}

gboolean OnSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    // G_SOURCE_CONTINUE keeps the signal source installed; a second signal only quits a loop that
    // is already stopping.
    return G_SOURCE_CONTINUE;
}

int Serve() {
    // Checked here rather than in main, so --make-cert works without them.
    if (config.cert.empty() || config.key.empty())
        throw std::runtime_error("--cert and --key are required (make them with --make-cert DIR)");
    GError* error = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_files(config.cert.c_str(), config.key.c_str(), &error);
    if (!cert) {
        std::string m = std::string("cannot load the certificate: ") + error->message;
        g_error_free(error);
        throw std::runtime_error(m);
    }
    SoupServer* server = soup_server_new("tls-certificate", cert, nullptr);
    g_object_unref(cert);
    // A null path registers Handle for every request path; Handle separates /files/ from the
    // version check itself.
    soup_server_add_handler(server, nullptr, Handle, nullptr, nullptr);

    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address =
        g_inet_socket_address_new(loopback, static_cast<guint16>(config.port));
    g_object_unref(loopback);
    gboolean listening = soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
    g_object_unref(address);
    if (!listening) {
        std::string m = std::string("cannot listen: ") + error->message;
        g_error_free(error);
        g_object_unref(server);
        throw std::runtime_error(m);
    }
    // With port 0 the real port is read back from the first listening URI; config.port then also
    // feeds the redirect-http targets.
    GSList* uris = soup_server_get_uris(server);
    config.port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : config.port;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // serverBase must be set before the loop runs, because Handle uses it for ${SERVER} and for
    // redirect targets.
    serverBase = "https://127.0.0.1:" + std::to_string(config.port);

    // Flushed at once so a parent process reading stdout through a pipe sees the port without
    // waiting for more output.
    std::printf("listening on %s/\n", serverBase.c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, OnSignal, loop);
    g_unix_signal_add(SIGINT, OnSignal, loop);
    // Runs until OnSignal quits it on SIGTERM or SIGINT; the server is then disconnected and
    // released.
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string makeCertDir;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Takes the next argument as this option's value and moves i past it; a missing value
            // throws.
            auto value = [&]() -> const char* {
                if (i + 1 >= argc)
                    throw std::runtime_error(a + " needs a value");
                return argv[++i];
            };
            // Help exits at once with status 0, before any later argument is checked.
            if (a == "--help" || a == "-h") {
                std::fputs(kHelp, stdout);
                return 0;
            } else if (a == "--port") {
                unsigned p = ToUnsigned(value(), "port");
                // Ports above 65535 cannot be bound; 0 is allowed and means any free port.
                if (p > 65535)
                    throw std::runtime_error("invalid port: " + std::to_string(p));
                config.port = static_cast<int>(p);
            } else if (a == "--cert") {
                config.cert = value();
            } else if (a == "--key") {
                config.key = value();
            } else if (a == "--products") {
                config.products = value();
            } else if (a == "--files") {
                config.files = value();
            } else if (a == "--log") {
                config.log = value();
            } else if (a == "--fail") {
                config.fault.mode = value();
                // Fail modes are checked while parsing, so a typo stops the program instead of
                // failing each request.
                if (!KnownMode(config.fault.mode))
                    throw std::runtime_error("unknown fail mode: " + config.fault.mode);
            } else if (a == "--status") {
                config.fault.status = ToStatus(value());
            } else if (a == "--delay") {
                config.fault.delayMs = ToUnsigned(value(), "delay");
            } else if (a == "--chunked") {
                config.fault.chunked = true;
            } else if (a == "--make-cert") {
                makeCertDir = value();
            } else {
                throw std::runtime_error("unknown option " + a + " (see --help)");
            }
        }
        // --make-cert wins over serving: the file paths are printed one per line and the server
        // never starts.
        if (!makeCertDir.empty()) {
            for (const auto& f : updateserver::MakeCertificates(makeCertDir))
                std::printf("%s\n", f.c_str());
            return 0;
        }
        return Serve();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update-server: %s\n", e.what());
        return 2;
    }
}
