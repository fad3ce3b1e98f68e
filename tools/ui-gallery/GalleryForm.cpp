/*
 * Builds the gallery window and the logo it shows. The constructor styles the form, then calls
 * CreateControls and CreateTray in that order. CreateControls places every control through Make,
 * wires the event handlers and ends with AddSystemMenu. CreateTray fills a popup menu and attaches
 * it to a tray icon. GalleryPicturePng is called once for the image and again for the tray icon,
 * so each gets a separately drawn picture.
 */
#include "GalleryForm.h"

#include "ui/Bitmap.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/SystemMenu.h"

using namespace ui;

namespace {

// Sets the bounds before parenting, so x and y are relative to parent (the form, or Panel1 for the
// panel's children).
template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int x, int y, int w, int h) {
    auto* c = new T(owner);
    c->SetName(name);
    c->SetBounds(x, y, w, h);
    c->SetParent(parent);
    return c;
}

// An empty name skips SetName, which lets several "-" separators go unnamed. Items are appended,
// so the order of calls is the menu order.
TMenuItem* MenuItem(TComponent* owner, TMenu* menu, const char* name, const char* caption) {
    auto* i = new TMenuItem(owner);
    if (*name)
        i->SetName(name);
    i->SetCaption(caption);
    menu->Items()->Add(i);
    return i;
}

} // namespace

// Draws on a fresh 96x96 canvas each call and returns the encoded PNG bytes.
std::vector<uint8_t> GalleryPicturePng() {
    // A small logo: a blue disc with a white speech bubble.
    TPngImage png;
    png.SetSize(96, 96);
    TCanvas* c = png.Canvas();
    TPath disc;
    disc.AddEllipse(2, 2, 92, 92);
    c->FillPath(disc, RGB(0, 120, 215));
    TPath bubble;
    bubble.AddRoundRect(22, 26, 52, 34, 10);
    c->FillPath(bubble, clWhite);
    TPath tail;
    tail.MoveTo(34, 58);
    tail.LineTo(30, 72);
    tail.LineTo(48, 58);
    tail.ClosePath();
    c->FillPath(tail, clWhite);
    return png.SaveToBytes();
}

TGalleryForm::TGalleryForm(TComponent* AOwner, bool WithTray) : TForm(AOwner) {
    SetName("GalleryForm");
    SetCaption("Form library gallery");
    SetColor(clBlack);
    Font()->SetName("Segoe UI");
    Font()->SetHeight(-12);
    Font()->SetColor(clWhite);
    SetBorderStyle(bsSingle);
    SetClientSize(720, 470);
    SetPosition(poScreenCenter);
    // CreateControls must run first because it ends with AddSystemMenu, which needs the window
    // handle.
    CreateControls();
    CreateTray(WithTray);
}

void TGalleryForm::CreateControls() {
    Heading = Make<TLabel>(this, this, "Heading", 20, 16, 300, 30);
    // -22 makes the heading larger than the form's -12 text.
    Heading->Font()->SetHeight(-22);
    Heading->SetCaption("Standard controls");

    Label1 = Make<TLabel>(this, this, "Label1", 20, 56, 320, 17);
    Label1->SetCaption("A label: white \"Segoe UI\" text on black.");

    // Check boxes without captions of their own and a label beside each, as
    // the settings dialog lays them out.
    CheckBox1 = Make<TCheckBox>(this, this, "CheckBox1", 20, 88, 17, 17);
    CheckBox1->SetChecked(true);
    Label2 = Make<TLabel>(this, this, "Label2", 44, 88, 200, 17);
    Label2->SetCaption("Open at logon");
    CheckBox2 = Make<TCheckBox>(this, this, "CheckBox2", 20, 114, 200, 17);
    CheckBox2->SetCaption("A check box with a caption");

    Label3 = Make<TLabel>(this, this, "Label3", 20, 146, 100, 17);
    Label3->SetCaption("Zoom");
    // The range runs from 50 to 400 with a tick every 50. The position of 150 matches Label4's
    // initial "150%".
    TrackBar1 = Make<TTrackBar>(this, this, "TrackBar1", 14, 166, 260, 40);
    TrackBar1->SetRange(50, 400);
    TrackBar1->SetFrequency(50);
    TrackBar1->SetPosition(150);
    Label4 = Make<TLabel>(this, this, "Label4", 282, 172, 60, 17);
    // Set by hand because OnChange is only attached afterwards, so SetPosition(150) could not have
    // updated it.
    Label4->SetCaption("150%");
    // Position 200 gives "200%".
    TrackBar1->OnChange = [this](TObject*) {
        Label4->SetCaption(std::to_string(TrackBar1->Position()) + "%");
    };

    Edit1 = Make<TEdit>(this, this, "Edit1", 20, 222, 320, 25);
    Edit1->SetColor(RGB(32, 32, 32));
    Edit1->SetText("edge://about");
    Edit1->SetTextHint("URL");

    Memo1 = Make<TMemo>(this, this, "Memo1", 20, 262, 320, 110);
    Memo1->SetColor(RGB(32, 32, 32));
    Memo1->Lines()->Add("A memo with three lines:");
    Memo1->Lines()->Add("second line");
    Memo1->Lines()->Add("third line");

    Button1 = Make<TButton>(this, this, "Button1", 380, 20, 150, 30);
    Button1->SetCaption("Push button");
    Button1->OnClick = [](TObject*) {
        // The dialog's result is ignored; the button only demonstrates the box.
        MessageDlg("A message box of the confirmation type.", mtConfirmation, mbYesNo, 0);
    };
    Button2 = Make<TButton>(this, this, "Button2", 540, 20, 150, 30);
    Button2->SetCaption("Default button");
    Button2->SetDefault(true);
    Button2->OnClick = [this](TObject*) {
        // Reads Edit1 at click time, so the copy is whatever the field holds then, not the initial
        // URL.
        Clipboard()->SetAsText(Edit1->Text());
        ApplicationMessageBox("The edit field's text is on the clipboard.", "Gallery",
                              MB_OK | MB_ICONINFORMATION);
    };
    Button3 = Make<TButton>(this, this, "Button3", 380, 60, 150, 30);
    Button3->SetCaption("Disabled button");
    Button3->SetEnabled(false);

    Button4 = Make<TButton>(this, this, "Button4", 380, 100, 310, 76);
    Button4->SetStyle(bsCommandLink);
    Button4->SetCaption("Command link");
    Button4->SetHint("The note line under the caption of a command link.");
    // The hint is reused, so the tooltip and the note line show the same text.
    Button4->SetCommandLinkHint(Button4->Hint());
    Button4->OnClick = [](TObject*) { Beep(); };

    Panel1 = Make<TPanel>(this, this, "Panel1", 380, 190, 310, 182);
    Panel1->SetCaption("");
    Panel1->SetBevelOuter(bvRaised);
    Panel1->SetParentBackground(false);
    Panel1->SetColor(RGB(21, 21, 21));
    // Inside the 310x182 panel, the image covers y 10 to 144, which leaves room for Label5 at y
    // 152.
    Image1 = Make<TImage>(this, Panel1, "Image1", 10, 10, 290, 134);
    const auto png = GalleryPicturePng();
    // png stays alive for this call, so the pointer and size it passes are valid.
    Image1->Picture()->LoadFromBytes(png.data(), png.size());
    Image1->SetStretch(true);
    Image1->SetProportional(true);
    Image1->SetCenter(true);
    Label5 = Make<TLabel>(this, Panel1, "Label5", 10, 152, 290, 17);
    // AutoSize is turned off first so the bounds set next are not recalculated from the caption.
    Label5->SetAutoSize(false);
    Label5->SetBounds(10, 152, 290, 17); // parenting sized it to the empty caption
    Label5->SetAlignment(taCenter);
    Label5->SetCaption("A panel holding an image");

    AddSystemMenu();
}

void TGalleryForm::CreateTray(bool visible) {
    // The item order is Show, separator, the checked item, the hidden item, the disabled item,
    // separator, Exit.
    TrayMenu = new TPopupMenu(this);
    TrayMenu->SetName("TrayMenu");
    Show1 = MenuItem(this, TrayMenu, "Show1", "Show");
    Show1->OnClick = [this](TObject*) { Show(); };
    MenuItem(this, TrayMenu, "", "-");
    Checked1 = MenuItem(this, TrayMenu, "Checked1", "A checked item");
    // AutoCheck makes a click toggle the check mark, which starts on.
    Checked1->SetAutoCheck(true);
    Checked1->SetChecked(true);
    auto* hidden = MenuItem(this, TrayMenu, "Hidden1", "A hidden item");
    hidden->SetVisible(false);
    auto* disabled = MenuItem(this, TrayMenu, "Disabled1", "A disabled item");
    disabled->SetEnabled(false);
    MenuItem(this, TrayMenu, "", "-");
    // The "&" marks x as the item's access key.
    Exit1 = MenuItem(this, TrayMenu, "Exit1", "E&xit");
    Exit1->OnClick = [this](TObject*) { Close(); };

    TrayIcon = new TTrayIcon(this);
    TrayIcon->SetName("TrayIcon");
    const auto png = GalleryPicturePng();
    TrayIcon->Icon()->LoadFromBytes(png.data(), png.size());
    TrayIcon->SetHint("Form library gallery");
    TrayIcon->SetPopupMenu(TrayMenu);
    // Show alone may leave the window behind others; BringToFront raises it.
    TrayIcon->OnDblClick = [this](TObject*) {
        Show();
        BringToFront();
    };
    // Visibility is set last, after the icon, hint and menu are in place.
    TrayIcon->SetVisible(visible);
}

void TGalleryForm::AddSystemMenu() {
    // With false, GetSystemMenu returns the window's own menu so it can be changed.
    const HMENU menu = GetSystemMenu(Handle(), false);
    AppendMenu(menu, MF_SEPARATOR, 0);
    AppendMenu(menu, MF_STRING, IdAbout, "About the gallery");
    AppendMenu(menu, MF_STRING, IdBeep, "Beep");
    // The WParam is compared with IdAbout (1000) and IdBeep (1001); every other system command
    // falls through the switch.
    SetMessageHandler(WM_SYSCOMMAND, [this](TMessage& m) {
        switch (m.WParam) {
        case IdAbout:
            MessageDlg("The gallery shows every standard control of the form library.",
                       mtInformation, {mbOK}, 0);
            break;
        case IdBeep:
            Beep();
            break;
        default:
            break;
        }
        // Runs for every WParam, including the added ones, so standard commands such as move and
        // close keep working.
        DefaultHandler(m);
    });
}
