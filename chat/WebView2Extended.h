/*
 * Declares the two options interfaces the web view runtime reads and one class that implements
 * both on a single object. Each interface is a set of get/put pairs returning HRESULT, with string
 * and bool values. The class answers all of them from one engine options record, so a value put
 * through either interface is seen through both and by ToEngineOptions.
 */
#pragma once
// The environment options the web view is created with: the runtime's
// options interface, and in addition its sixth options interface, which
// carries the browser-extensions flag.

#include "webview/WebView.h"

#include <string>

namespace chat {

using webview::HRESULT;

// The runtime's first options interface: arguments, language, target
// version and single sign-on.
class ICoreWebView2EnvironmentOptions {
public:
    // Virtual so an object can be destroyed through an interface pointer.
    virtual ~ICoreWebView2EnvironmentOptions() = default;
    virtual HRESULT get_AdditionalBrowserArguments(std::string* value) = 0;
    virtual HRESULT put_AdditionalBrowserArguments(const std::string& value) = 0;
    virtual HRESULT get_Language(std::string* value) = 0;
    virtual HRESULT put_Language(const std::string& value) = 0;
    virtual HRESULT get_TargetCompatibleBrowserVersion(std::string* value) = 0;
    virtual HRESULT put_TargetCompatibleBrowserVersion(const std::string& value) = 0;
    virtual HRESULT get_AllowSingleSignOnUsingOSPrimaryAccount(bool* value) = 0;
    virtual HRESULT put_AllowSingleSignOnUsingOSPrimaryAccount(bool value) = 0;
};

// The sixth options interface.
class ICoreWebView2EnvironmentOptions6 {
public:
    virtual ~ICoreWebView2EnvironmentOptions6() = default;
    virtual HRESULT get_AreBrowserExtensionsEnabled(bool* value) = 0;
    virtual HRESULT put_AreBrowserExtensionsEnabled(bool value) = 0;
};

// One object serves both interfaces, and all ten methods read or write the same record.
class TCoreWebView2EnvironmentOptionsExtended : public ICoreWebView2EnvironmentOptions,
                                                public ICoreWebView2EnvironmentOptions6 {
public:
    // Every option starts at the engine options record's default.
    TCoreWebView2EnvironmentOptionsExtended() = default;
    TCoreWebView2EnvironmentOptionsExtended(std::string AdditionalBrowserArguments,
                                            std::string Language,
                                            std::string TargetCompatibleBrowserVersion,
                                            bool AllowSingleSignOnUsingOSPrimaryAccount);

    HRESULT get_AdditionalBrowserArguments(std::string* value) override;
    HRESULT put_AdditionalBrowserArguments(const std::string& value) override;
    HRESULT get_Language(std::string* value) override;
    HRESULT put_Language(const std::string& value) override;
    HRESULT get_TargetCompatibleBrowserVersion(std::string* value) override;
    HRESULT put_TargetCompatibleBrowserVersion(const std::string& value) override;
    HRESULT get_AllowSingleSignOnUsingOSPrimaryAccount(bool* value) override;
    HRESULT put_AllowSingleSignOnUsingOSPrimaryAccount(bool value) override;
    HRESULT get_AreBrowserExtensionsEnabled(bool* value) override;
    HRESULT put_AreBrowserExtensionsEnabled(bool value) override;

    // What the engine is created with.
    webview::CoreWebView2EnvironmentOptions ToEngineOptions() const;

private:
    // The only state: the getters copy from it and the puts overwrite it.
    webview::CoreWebView2EnvironmentOptions FOptions;
};

} // namespace chat
