/*
 * Creates a throwaway set of TLS test certificates by running the openssl tool once per
 * certificate: first a self-signed CA, then three leaf certificates, each with a key made in the
 * same call. OpenSsl turns each argument list into a direct process spawn. It turns a failed spawn
 * or a nonzero exit into std::runtime_error that carries openssl's error output. NewKey and Append
 * only assemble argument lists. The CA files must exist before the leaves are made, because two of
 * the three leaves name them with -CA and -CAkey.
 */
#include "Certificates.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <stdexcept>
#include <vector>

namespace updateserver {

namespace {

// Runs the openssl command-line tool with an argument vector (no shell).
void OpenSsl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    // g_spawn_sync wants mutable char*, so the arguments are copied first; argv only points into
    // copy and program, which must outlive the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // G_SPAWN_SEARCH_PATH finds openssl on PATH; stdout is discarded while stderr is captured into
    // err for the error message.
    gboolean ran =
        g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err, &status, &error);
    std::string errText = err ? err : "";
    g_free(err);
    if (!ran) {
        std::string message = std::string("cannot run openssl: ") + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    // ran only says the process started; a nonzero exit is caught here, and the message names the
    // subcommand, e.g. "openssl req failed: " followed by openssl's stderr.
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error("openssl " + args.front() + " failed: " + errText);
}

std::vector<std::string> NewKey(const std::string& keyFile) {
    // -nodes leaves the private key unencrypted, so the server can load it without a pass phrase.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", keyFile};
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace

std::vector<std::string> MakeCertificates(const std::string& dir) {
    // Mode 0700 applies to folders that get created; an existing folder is reused and openssl
    // writes over files already in it.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create " + dir);
    auto path = [&](const char* name) {
        gchar* p = g_build_filename(dir.c_str(), name, nullptr);
        std::string s = p;
        g_free(p);
        return s;
    };
    const std::string ca = path("ca.pem"), caKey = path("ca.key");

    // The CA is self-signed (req -x509 with its own new key) and valid for 3650 days; its
    // basicConstraints and keyUsage let it sign the leaves.
    std::vector<std::string> args = {"req", "-x509"};
    Append(args, NewKey(caKey));
    Append(args, {"-out", ca, "-days", "3650", "-subj", "/CN=MurmelChat test CA", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
    OpenSsl(args);

    // Leaf certificates signed by the CA; `names` becomes the subjectAltName.
    auto leaf = [&](const char* base, const std::string& subject, const std::string& names,
                    bool selfSigned) {
        std::vector<std::string> a = {"req", "-x509"};
        Append(a, NewKey(path((std::string(base) + ".key").c_str())));
        Append(a, {"-out", path((std::string(base) + ".pem").c_str()), "-days", "825", "-subj",
                   subject, "-addext", "subjectAltName=" + names, "-addext",
                   "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"});
        // With -CA and -CAkey the new certificate is signed by the CA instead of by its own key;
        // selfsigned skips this, so it is its own issuer.
        if (!selfSigned)
            Append(a, {"-CA", ca, "-CAkey", caKey});
        OpenSsl(a);
    };
    // Each leaf writes BASE.pem and BASE.key into dir, e.g. server.pem and server.key.
    leaf("server", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost", false);
    leaf("wronghost", "/CN=wrong.example", "DNS:wrong.example", false);
    leaf("selfsigned", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost", true);
    // The order matches the files written: the CA pair first, then each leaf's certificate and key
    // in the order they were made.
    return {ca,
            caKey,
            path("server.pem"),
            path("server.key"),
            path("wronghost.pem"),
            path("wronghost.key"),
            path("selfsigned.pem"),
            path("selfsigned.key")};
}

} // namespace updateserver
