#pragma once
// TfIOPreviews: the modal dialog in which the user sets the save parameters
// of one file format while seeing what they do to the image: the image as it
// is (the source) on the left, the same image saved into memory with the
// current parameters and read back (the result) on the right, with the
// uncompressed and the compressed size.
//
// Renders run on a worker thread, so a 600-dpi page never freezes the
// dialog: a newer setting cancels a render still running for an older one,
// and only the latest setting's result is ever shown. The worker alone uses
// the private IO component and the scratch bitmap while it runs; the source
// buffer is only read by it, and changed (by "<<") only while no render runs.

#include "image/ImageView.h"
#include "io/ImageIO.h"
#include "io/PreviewRender.h"

#include <QDialog>
#include <QFrame>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;

// The language of the desktop's locale among those the dialog speaks:
// Italian on an Italian desktop, English on any other.
TMsgLanguage DesktopMsgLanguage();

// A size in bytes as the dialog shows it: the digits grouped in the way of
// the locale (English where none is set), and from 1 KiB on the binary unit
// it comes to: "104,383,200 bytes (99.5 MiB)".
QString SizeText(int64_t Count);

// A lowered panel showing a colour, clicked to choose another.
class TColorPanel : public QFrame {
    Q_OBJECT

public:
    explicit TColorPanel(QWidget* Parent = nullptr);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    TColor FColor = clBlack;
};

class TfIOPreviews : public QDialog {
    Q_OBJECT

public:
    explicit TfIOPreviews(QWidget* Parent = nullptr);
    ~TfIOPreviews() override;

    // The working values; ShowParamsPreview fills them before showing the
    // dialog and reads the active page's back after OK.
    TIOPreviewsValues Values;
    // SpeedButton1 starts down (every change renders at once) when set.
    bool DefaultLockPreview = false;
    // Which pages show.
    TPreviewPages Pages = pgAll;

    void SetLanguage(TMsgLanguage Language);
    void SetPreviewFont(const TFont& Font);
    // The page whose tab is current.
    TPreviewPage ActivePage() const;

    // The private IO component; only to be used while nothing renders.
    TImageIO& PreviewIO() { return *FPrivateIO; }
    // True while a render runs or waits to run.
    bool Rendering() const { return FRunning || !FSourceJobs.empty() || FResultWanted; }
    // Lets events through until no render runs or waits; false on timeout.
    bool WaitForRenders(int TimeoutMs);
    // Renders into the result view now, as the Preview button does.
    void RenderResult();

    // Shows a failed render's text; by default in a message box over the
    // dialog, which stays open with the views as they were.
    std::function<void(const std::string& Text)> OnRenderError;

    // The text given to the palette window's cancel button.
    QString CancelText() const { return FCancelText; }

    // Controls outside the pages.
    QLabel* Label1;
    QLabel* Label2;
    QFrame* Panel1;
    TImageView* ImageBox1;
    QFrame* Panel2;
    TImageView* ImageBox2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button6;
    QPushButton* Button3;
    QToolButton* SpeedButton1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;
    QWidget* TabSheet5;
    // Each page's "Original size:" and "Compressed size:" captions and values, by page.
    QLabel* OriginalSizeLabel[PreviewPageCount];
    QLabel* OriginalSize[PreviewPageCount];
    QLabel* CompressedSizeLabel[PreviewPageCount];
    QLabel* CompressedSize[PreviewPageCount];

    // JPEG
    QLabel* Label23;
    QLineEdit* Edit22;
    QSlider* TrackBar13;
    QGroupBox* GroupBox5;
    QLabel* Label26;
    QComboBox* ComboBox1;
    QLabel* Label27;
    QSpinBox* Edit23; // with its up-down
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    // TIFF
    QLabel* Label5;
    QComboBox* ComboBox2;
    QLabel* Label6;
    QSpinBox* Edit1;
    QLabel* Label7;
    QComboBox* ComboBox3;
    QLabel* Label19;
    QComboBox* ComboBox4;
    QGroupBox* GroupBox1;
    QLabel* Label12;
    QLineEdit* Edit4;
    QLabel* Label13;
    QLineEdit* Edit5;
    QLabel* Label14;
    QLineEdit* Edit6;
    QLabel* Label15;
    QLineEdit* Edit7;
    QLabel* Label16;
    QLineEdit* Edit8;
    QLabel* Label8;
    QLineEdit* Edit2;
    QLabel* Label10;
    QLineEdit* Edit3;
    // GIF
    QLabel* Label21;
    QComboBox* ComboBox5;
    QLabel* Label20;
    QSpinBox* Edit9;
    QCheckBox* CheckBox4;
    QLabel* Label34;
    TColorPanel* Panel3;
    QCheckBox* CheckBox5;
    QLabel* Label35;
    TColorPanel* Panel4;
    QGroupBox* GroupBox2;
    QLabel* Label31;
    QLineEdit* Edit10;
    QLabel* Label32;
    QLineEdit* Edit11;
    QLabel* Label33;
    QLineEdit* Edit12;
    QLabel* Label36; // "1/100 s"
    // BMP
    QLabel* Label37;
    QComboBox* ComboBox6;
    QLabel* Label38;
    QComboBox* ComboBox7;
    // PCX
    QLabel* Label43;
    QComboBox* ComboBox8;
    QLabel* Label44;
    QComboBox* ComboBox9;

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void CreateControls();
    void CreateJpegPage();
    void CreateTiffPage();
    void CreateGifPage();
    void CreateBmpPcxPage(QWidget* Page, QLabel*& CompressionLabel, QComboBox*& Compression, QLabel*& ColorsLabel,
                          QComboBox*& Colors, const QStringList& ColorItems);
    void CreateSizeLabels(int Page, QWidget* Sheet);
    void ConnectHandlers();

    // Activation, the first time: fill, lock preview, pages, fit, render.
    void Activate();
    void FillControls();

    // Change handlers.
    void JpegChanged();
    void JpegEditChanged();
    void TiffChanged();
    void GifChanged();
    void BmpChanged();
    void PcxChanged();
    void LockPreviewToggled(bool Down);
    void PageChanged();
    void SourceViewChanged(int Change);
    void CopyResultToSource();
    void PickColor(TColorPanel* Panel);
    // Renders into the result view when SpeedButton1 is down.
    void ChangedRender();
    // Gives the result view the source view's scale and scroll position.
    void FollowSourceView();

    // Render scheduling, all on the GUI thread.
    struct TRenderJob {
        TPreviewPage Page;
        TIOPreviewsValues Values;
        bool IntoSource;
        std::shared_ptr<std::atomic<bool>> Cancel;
    };
    struct TRenderOutcome {
        TPreviewPage Page = ppJpeg;
        bool IntoSource = false;
        bool Ok = false;
        bool Cancelled = false;
        int64_t Size = -1;
        std::string Error;
        std::vector<TColorTriple> Palette;
    };
    TRenderJob MakeJob(bool IntoSource) const;
    void RequestResultRender();
    void StartNextRender();
    void StartRender(TRenderJob Job);
    void RenderDone(const TRenderOutcome& Outcome);
    void ShowBusy(bool Busy);
    void CancelRunningResult();

    std::unique_ptr<TImageIO> FPrivateIO;
    std::unique_ptr<TBitmap> FScratch;
    std::thread FWorker;
    bool FRunning = false;
    bool FRunningIntoSource = false;
    std::shared_ptr<std::atomic<bool>> FRunningCancel;
    std::deque<TRenderJob> FSourceJobs;
    bool FResultWanted = false;
    bool FBusy = false;
    // The private record's palette after the last render shown.
    std::vector<TColorTriple> FShownPalette;

    bool FLoading = false;
    bool FActivated = false;
    bool FEditingQuality = false;
    QString FCancelText = QStringLiteral("&Cancel");
};
