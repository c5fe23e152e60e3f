#pragma once
// The about box: the product's name, version and the project's contact
// details, shown modally from the main window.

#include <QDialog>
#include <QLabel>
#include <QTimer>

class QFrame;
class QPushButton;

// A label that blinks its text about twice a second.
class TBlinklabel : public QLabel {
    Q_OBJECT
public:
    explicit TBlinklabel(const QString& Text, QWidget* Parent = nullptr);
    bool TextShown() const { return FShown; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    QTimer FTimer;
    bool FShown = true;
};

enum TUrlType { utHttp, utMailto };

// A label that hands its address, with the scheme of its kind in front, to the
// desktop's web browser or mail program when clicked.
class TASLink : public QLabel {
    Q_OBJECT
public:
    TASLink(const QString& Address, TUrlType Kind, QWidget* Parent = nullptr);
    QString Address() const { return FAddress; }
    TUrlType Kind() const { return FKind; }
    // What a click opens; empty when the address would make any other kind of link.
    QString Url() const;
    // Widens and heightens the label where its text would not fit.
    void FitText();

signals:
    void Opened(const QString& Url);

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QString FAddress;
    TUrlType FKind;
};

// The address a link of Kind opens, or empty unless it is an http(s) or mailto
// address (nothing else is ever handed to the desktop).
QString LinkUrl(const QString& Address, TUrlType Kind);

// The project's contact details.
inline constexpr const char* ProjectWebAddress = "pagora.example.org";
inline constexpr const char* ProjectMailAddress = "pagora@example.org";

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* Parent = nullptr);
    // The program's about box (AboutBox) forgets it as it goes.
    ~TAboutBox() override;

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    TBlinklabel* Blinklabel1;
    TBlinklabel* Blinklabel2;
    TASLink* ASLink1;
    TASLink* ASLink2;
    QPushButton* OKButton;

    void ProductNameClick();
    void VersionClick();
    void OKButtonClick();

    // The texts of the two message boxes.
    static QString NoticeText();
    static QString TermsText();

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

extern TAboutBox* AboutBox;
