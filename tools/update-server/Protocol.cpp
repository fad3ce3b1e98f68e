/*
 * Builds the version-check answer. UpdateAnswer checks the request JSON, rereads the products file
 * on each call, looks up the requested app, and copies its version, updateurl and message into a
 * result object, with ${SERVER} expanded in a string updateurl. Json and Refusal turn a JSON
 * object into an Answer; a refusal carries result false and HTTP 200 unless a status is given.
 * BrokenUpdateAnswer maps a fault mode name to a fixed malformed body and leaves every other mode
 * to the normal path.
 */
#include "Protocol.h"

#include "tav/JSON.h"

#include <exception>
#include <stdexcept>

namespace updateserver {

namespace {

Answer Json(const tav::IJObjectRef& object, unsigned status = 200) {
    Answer a;
    a.status = status;
    a.body = object->ToJSON();
    return a;
}

// Only a body that cannot be parsed (400) or a products file that cannot be loaded (500) gets an
// error status; an unknown mode or app is refused with 200.
Answer Refusal(const char* message, unsigned status = 200) {
    auto o = tav::TJObject::CreateNew();
    o->Put("result", false);
    o->Put("message", message);
    return Json(o, status);
}

std::string Substitute(std::string text, const std::string& serverBase) {
    static const std::string marker = "${SERVER}";
    for (auto at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + serverBase.size()))
        text.replace(at, marker.size(), serverBase);
    return text;
}

} // namespace

Answer UpdateAnswer(const std::string& requestBody, const std::string& productsFile,
                    const std::string& serverBase) {
    tav::IJObjectRef request;
    // Any std::exception thrown inside this try counts as an invalid request.
    try {
        request = tav::TJValue::ParseJson(requestBody)->AsObject();
    } catch (const std::exception&) {
        return Refusal("Invalid request.", 400);
    }
    tav::IJValueRef mode, app;
    // The mode must be exactly the string getversion; client-version is never read.
    if (!request->KeyExists("mode", mode) || !mode->IsString() || mode->AsString() != "getversion")
        return Refusal("Unknown mode.");
    if (!request->KeyExists("app", app) || !app->IsString())
        return Refusal("Unknown application.");

    tav::IJObjectRef products;
    try {
        // An empty products path is sent through the same catch, so it gets the same 500 refusal
        // as an unreadable or malformed file.
        if (productsFile.empty())
            throw std::runtime_error("no products file");
        products = tav::TJValue::LoadFromFile(productsFile)->AsObject();
    } catch (const std::exception&) {
        return Refusal("The service is not available.", 500);
    }
    tav::IJValueRef entry;
    // An app missing from the products file, or mapped to something other than an object, is
    // refused like a missing app field.
    if (!products->KeyExists(app->AsString(), entry) || !entry->IsObject())
        return Refusal("Unknown application.");
    auto product = entry->AsObject();

    // Members in the order the service writes them; texts pass through as
    // they are in the products file, so a test can store any version text.
    auto answer = tav::TJObject::CreateNew();
    answer->Put("result", true);
    tav::IJValueRef member;
    // A member missing from the product is left out of the answer rather than sent empty.
    if (product->KeyExists("version", member))
        answer->Put("version", member);
    if (product->KeyExists("updateurl", member))
        answer->Put("updateurl",
                    member->IsString()
                        ? tav::TJValue::CreateNew(Substitute(member->AsString(), serverBase))
                        : member);
    if (product->KeyExists("message", member))
        answer->Put("message", member);
    return Json(answer);
}

// Every broken answer keeps status 200; only badjson also changes the content type. The empty mode
// and modes such as hang or cut return nullopt here.
std::optional<Answer> BrokenUpdateAnswer(const std::string& mode) {
    Answer a;
    if (mode == "badjson") {
        a.contentType = "text/html";
        a.body = "<html><body>Welcome</body></html>";
    } else if (mode == "notobject") {
        a.body = R"(["result",true,"version","9.0.0.0"])";
    } else if (mode == "types") {
        a.body = R"({"result":"true","version":"9.0.0.0"})";
    } else if (mode == "version-type") {
        a.body = R"({"result":true,"version":9})";
    } else if (mode == "noresult") {
        a.body = R"({"version":"9.0.0.0","updateurl":"https://127.0.0.1/files/setup.exe"})";
    } else if (mode == "noversion") {
        a.body = R"({"result":true,"updateurl":"https://127.0.0.1/files/setup.exe"})";
    } else if (mode == "badversion") {
        a.body = R"({"result":true,"version":"2.x"})";
    } else {
        return std::nullopt;
    }
    return a;
}

} // namespace updateserver
