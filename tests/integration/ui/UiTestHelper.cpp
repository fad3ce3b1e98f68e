// Child process of the ui integration tests.
//   ui_test_helper send <hwnd> <msg> <timeoutMs>   prints the answer; exit 1 when undelivered
//   ui_test_helper post <hwnd> <msg>               exit 1 when undelivered
//   ui_test_helper app                             a whole program: main form, timer, Run
#include "ui/Forms.h"
#include "ui/Messages.h"
#include "ui/Timer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ui;

namespace {

class TMainForm;
TMainForm* MainForm = nullptr;

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* AOwner) : TForm(AOwner) {
        // As in the VCL, the program's variable is set before this runs.
        std::printf("reference set in constructor: %s\n", MainForm == this ? "yes" : "no");
        SetCaption("Helper");
        SetClientSize(200, 100);
        auto* t = new TTimer(this);
        t->SetInterval(20);
        t->OnTimer = [this](TObject* s) {
            static_cast<TTimer*>(s)->SetEnabled(false);
            Close(); // closing the main form ends Run
        };
        OnClose = [](TObject*, TCloseAction& a) {
            std::printf("closing with %d\n", static_cast<int>(a));
        };
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if ((mode == "send" && argc == 5) || (mode == "post" && argc == 4)) {
        const HWND h = std::strtoull(argv[2], nullptr, 0);
        const UINT msg = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
        if (mode == "post")
            return PostMessage(h, msg, 5, 6) ? 0 : 1;
        LRESULT r = 0;
        if (!SendMessageTimeout(h, msg, 5, -6, static_cast<unsigned>(std::atoi(argv[4])), &r))
            return 1;
        std::printf("%lld\n", static_cast<long long>(r));
        return 0;
    }
    if (mode == "app") {
        Application->Initialize();
        Application->SetTitle("Helper");
        Application->CreateForm(MainForm);
        std::printf("main form: %s\n", Application->MainForm() == MainForm ? "yes" : "no");
        Application->Run();
        std::printf("run returned, terminated %d\n", Application->Terminated() ? 1 : 0);
        return 0;
    }
    return 2;
}
