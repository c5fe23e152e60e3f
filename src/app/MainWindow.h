#pragma once
// The main window: six picture buttons that each run one workflow in a single
// click, the preview panel with zoom, fit and a selection edited through a
// context menu, and the controls that print the image.

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QPrinter;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;
class TImageBox;
class TObject;

// Filter indexes of the save dialog, as the dialog numbers them (from 1).
enum TSaveFilter { sfNone = 0, sfGif = 1, sfBmp = 2, sfJpg = 3, sfPcx = 4, sfTif = 5, sfPdf = 6 };
// The filter a file name's extension stands for; sfNone for any other.
TSaveFilter FilterOfFileName(const std::string& FileName);
// The file page Index (from 0) of a document goes to when a format holds one
// image: the name itself for the first page, "-2", "-3", ... before the
// extension for the others.
std::string PageFileName(const std::string& FileName, int Index);

class Thaupt : public QWidget {
    Q_OBJECT

public:
    explicit Thaupt(QWidget* Parent = nullptr);
    ~Thaupt() override;

    QToolButton* scantofile;   // the Scan to File picture button
    QToolButton* select;       // the Choose the Scanner picture button
    QToolButton* ende;         // the Exit picture button
    QToolButton* Scan_clip;    // the Scan to Clipboard picture button
    QToolButton* drucke;       // the Scan and Print picture button
    QToolButton* vorschau;     // the Scan into the Preview picture button
    QToolButton* about;        // the "About this program" button
    QLabel* Label1;            // the "%" beside the zoom track bar
    QToolButton* neu1;         // the Copy to Clipboard button under the preview
    QToolButton* neu2;         // the Save to File button under the preview
    QToolButton* neu3;         // the Print the Image button under the preview
    TImageBox* ImageBox1;      // the preview
    QPushButton* start_druck;  // the Print button of the print controls
    QSpinBox* anzahl;          // the number of copies to print
    QCheckBox* bild;           // the Preview enabled/disabled switch
    QSlider* Zoom;             // the preview's zoom track bar, in percent
    QCheckBox* anpassen;       // the Fit switch: the preview follows the image
    QGroupBox* wie;            // the "How to print" group
    QRadioButton* wiePortrait; // its Portrait choice
    QRadioButton* wieLandscape; // its Landscape choice
    QMenu* PopupMenu1;         // the preview's context menu
    QAction* Unselect1;        // its Unselect item
    QAction* N3;               // its first separator
    QAction* Cut1;             // its Cut item (Ctrl+X)
    QAction* Copy1;            // its Copy item (Ctrl+C)
    QAction* Paste1;           // its Paste item (Ctrl+V)
    QAction* PasteRect1;       // its Paste Rect item
    QAction* Undo1;            // its second separator
    QAction* Undo2;            // its Undo item (Ctrl+Z)
    // Shown while a save has taken longer than half a second.
    QProgressBar* SaveProgress;
    // A line saying what the last save or copy did; it clears itself.
    QLabel* Notice;
    // "Page k of N" above the preview's buttons, shown while the image is
    // one page of several (a feeder's scan); Page Up and Page Down turn them.
    QLabel* seite;
    // The printer the print button prints on; its setup dialog is made per job.
    // Made on first use: making it loads the printing system's plugin and
    // asks it for the default printer, which the window need not wait for
    // (the window makes it once it stands painted).
    QPrinter* Printer();

    // x and y of the last left-button press on ImageBox1, client coordinates.
    int DownX = 0;
    int DownY = 0;

    void FormCreate();
    void scantofileClick();
    void neu2Click();
    void selectClick();
    void endeClick();
    void Scan_clipClick();
    void druckeClick();
    void neu3Click();
    void vorschauClick();
    void neu1Click();
    void aboutClick();
    void bildClick();
    void ZoomChange();
    void anpassenClick();
    void UpdateImageButtons();
    void Unselect1Click();
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    void PasteRect1Click();
    void Undo2Click();
    void start_druckClick();
    void ImageBox1MouseDown(int Button, int X, int Y);
    void ImageBox1MouseMove(bool LeftDown, int X, int Y);
    // Shows the page Step pages on from the one shown, when there is one.
    void TurnPage(int Step);

    // The selected item of the "How to print" group: 0 portrait, 1 landscape.
    int wieItemIndex() const;

    // Saves the image in the format of a save-dialog filter. BMP, JPEG and PCX
    // first ask for the format's settings when Ask is set, PDF whether to make
    // its text searchable (without asking, the text language set decides);
    // false when the user cancelled that or the text recognition. Raises the
    // IO component's exceptions.
    bool SaveImage(const std::string& FileName, TSaveFilter Filter, bool Ask = true);
    // The command line's scan: acquire as the scan-and-save button does and
    // save in the format of FileName's extension with the record's settings,
    // without asking anything. False when no image came; raises on failure.
    bool ScanToFile(const std::string& FileName);
    // The language a PDF's text is recognised in when a save does not ask
    // (the command line's --ocr); empty: none.
    void SetTextLanguage(const std::string& Language) { FTextLanguage = Language; }

    // The folder the save dialog opens in: the home folder until a save
    // succeeds, then the folder last saved to.
    QString SaveFolder() const;

    // Set by the program for its one window: closing it ends the program
    // even when a workflow waits in a nested loop (the scanner's dialog, a
    // save dialog) at that moment, and the workflow stops where it stands.
    void SetEndsProgram(bool Ends) { FEndsProgram = Ends; }
    // True once the window was closed; workflows stop at their next step.
    bool Closing() const { return FClosing; }
    // Shows Text in the notice line for a few seconds; Detail as its tooltip.
    void ShowNotice(const QString& Text, const QString& Detail = QString());

    // Runs a handler as the application runs every event handler: an
    // exception that escapes it is shown in a message box and the program
    // goes on.
    void Guarded(const std::function<void()>& Handler);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    QPrinter* FPrinter = nullptr;
    void MakeControls();
    void MakeContextMenu();
    // Runs the save dialog; false when cancelled.
    bool RunSaveDialog(std::string& FileName, TSaveFilter& Filter);
    // The save dialog's steps 3 and 4: dialog, then the dispatch on its filter.
    void SaveWithDialog();
    // The parameters preview dialog on the format's page before a BMP, JPEG
    // or PCX file is written; true to go on and write, false when cancelled.
    bool AskSaveSettings(TSaveFilter Filter);
    void Acquire();
    // The scan of the workflows that keep every page of a feeder.
    void AcquirePages();
    bool BufferEmpty() const;
    // Brings "Page k of N" up to date with the image.
    void UpdatePageLabel();
    // Writes each page of a document to a file of its own, in a format
    // that holds one image: FileName for the first, then name-2.ext on.
    void SavePagesAsFiles(const std::string& FileName, TSaveFilter Filter);
    void ShowPrintControls();
    void Progress(TObject* Sender, int Percent);
    // Zooms the view to show the whole image and puts the track bar as near
    // that zoom as its range allows, without the track bar zooming back.
    void FitPreview();
    // Greys the context menu's commands that would do nothing now.
    void UpdateMenuItems();
    void NoticeCopied(int Width, int Height);
    void NoticeSilentClipboard();

    QString FLastFolder;
    QElapsedTimer FSaveClock;
    QTimer* FNoticeTimer = nullptr;
    bool FSaving = false;
    std::string FTextLanguage;
    bool FEndsProgram = false;
    bool FClosing = false;
};

extern Thaupt* haupt;
