/*
 * Keeps the web view's environment options in one engine options record and exposes them through
 * both options interfaces as get/put pairs. Each put stores its value and reports S_OK, and each
 * get copies the stored value out through the shared helper. ToEngineOptions hands the record on
 * when the environment is created.
 */
#include "WebView2Extended.h"

#include <utility>

namespace chat {

namespace {

// Shared by every getter: a null out pointer gives E_POINTER and nothing is written; otherwise the
// field is copied and S_OK returned.
template <class T> HRESULT Get(const T& field, T* value) {
    if (!value)
        return webview::E_POINTER;
    *value = field;
    return webview::S_OK;
}

} // namespace

// The extensions flag is no parameter here; it keeps the engine record's default until
// put_AreBrowserExtensionsEnabled sets it.
TCoreWebView2EnvironmentOptionsExtended::TCoreWebView2EnvironmentOptionsExtended(
    std::string AdditionalBrowserArguments, std::string Language,
    std::string TargetCompatibleBrowserVersion, bool AllowSingleSignOnUsingOSPrimaryAccount) {
    FOptions.AdditionalBrowserArguments = std::move(AdditionalBrowserArguments);
    FOptions.Language = std::move(Language);
    FOptions.TargetCompatibleBrowserVersion = std::move(TargetCompatibleBrowserVersion);
    FOptions.AllowSingleSignOnUsingOSPrimaryAccount = AllowSingleSignOnUsingOSPrimaryAccount;
}

HRESULT
TCoreWebView2EnvironmentOptionsExtended::get_AdditionalBrowserArguments(std::string* value) {
    return Get(FOptions.AdditionalBrowserArguments, value);
}

HRESULT
TCoreWebView2EnvironmentOptionsExtended::put_AdditionalBrowserArguments(const std::string& value) {
    FOptions.AdditionalBrowserArguments = value;
    return webview::S_OK;
}

HRESULT TCoreWebView2EnvironmentOptionsExtended::get_Language(std::string* value) {
    return Get(FOptions.Language, value);
}

HRESULT TCoreWebView2EnvironmentOptionsExtended::put_Language(const std::string& value) {
    FOptions.Language = value;
    return webview::S_OK;
}

HRESULT
TCoreWebView2EnvironmentOptionsExtended::get_TargetCompatibleBrowserVersion(std::string* value) {
    return Get(FOptions.TargetCompatibleBrowserVersion, value);
}

HRESULT TCoreWebView2EnvironmentOptionsExtended::put_TargetCompatibleBrowserVersion(
    const std::string& value) {
    FOptions.TargetCompatibleBrowserVersion = value;
    return webview::S_OK;
}

HRESULT
TCoreWebView2EnvironmentOptionsExtended::get_AllowSingleSignOnUsingOSPrimaryAccount(bool* value) {
    return Get(FOptions.AllowSingleSignOnUsingOSPrimaryAccount, value);
}

HRESULT
TCoreWebView2EnvironmentOptionsExtended::put_AllowSingleSignOnUsingOSPrimaryAccount(bool value) {
    FOptions.AllowSingleSignOnUsingOSPrimaryAccount = value;
    return webview::S_OK;
}

HRESULT TCoreWebView2EnvironmentOptionsExtended::get_AreBrowserExtensionsEnabled(bool* value) {
    return Get(FOptions.AreBrowserExtensionsEnabled, value);
}

HRESULT TCoreWebView2EnvironmentOptionsExtended::put_AreBrowserExtensionsEnabled(bool value) {
    FOptions.AreBrowserExtensionsEnabled = value;
    return webview::S_OK;
}

// Returned by value, so puts made later do not change options already handed over.
webview::CoreWebView2EnvironmentOptions
TCoreWebView2EnvironmentOptionsExtended::ToEngineOptions() const {
    return FOptions;
}

} // namespace chat
