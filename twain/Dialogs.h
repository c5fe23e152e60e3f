#pragma once
// The manager's two windows: the chooser of MSG_USERSELECT and a source's
// own dialog. Neither knows the protocol; they report through callbacks.

#include "Devices.h"

#include <QCoreApplication>
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TSaneDevice;

// Lists the scanners while they are being found: the test scanner at once,
// the rest when the listing arrives.
class TSourceChooser : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TSourceChooser)

public:
    explicit TSourceChooser(QWidget* Parent);
    ~TSourceChooser() override;
    // The device chosen with OK, after exec() answered Accepted.
    std::optional<TDevice> Chosen() const;

    QTreeWidget* List() const { return FList; }
    QLabel* Searching() const { return FSearching; }

private:
    void Fill();

    QTreeWidget* FList;
    QLabel* FSearching;
    QPushButton* FOk;
    std::vector<TDevice> FDevices;
};

class TSourceDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TSourceDialog)

public:
    TSourceDialog(TSaneDevice& Device, QWidget* Parent);

    std::function<void()> OnScan, OnCancel, OnClose;

    // While a page is read: settings and Scan off, Cancel on, progress shown.
    void SetBusy(bool Busy);
    void ShowStatus(const QString& Text, bool Error);
    // Empties the progress bar: the page it measured will not come.
    void ClearProgress();
    // The settings shown as the device now has them.
    void Refresh();
    // What is shown, for remembering.
    std::vector<std::pair<std::string, std::string>> Choices() const;

    QComboBox* Mode() const { return FMode; }
    QComboBox* Resolution() const { return FResolution; }
    QComboBox* Paper() const { return FPaper; }
    QComboBox* Source() const { return FSource; }
    QPushButton* ScanButton() const { return FScan; }
    QPushButton* CancelButton() const { return FCancel; }
    QPushButton* CloseButton() const { return FClose; }
    QProgressBar* Progress() const { return FProgress; }
    QLabel* Status() const { return FStatus; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void Apply(const std::string& Error);
    void UpdateProgress();

    TSaneDevice& FDevice;
    QComboBox *FMode, *FResolution, *FPaper, *FSource;
    QLabel* FSourceLabel;
    QPushButton *FScan, *FCancel, *FClose;
    QProgressBar* FProgress;
    QLabel* FStatus;
    QTimer* FTimer;
    bool FRefreshing = false;
};
