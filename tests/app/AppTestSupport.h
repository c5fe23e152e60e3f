#pragma once
// What the program's tests share: a helper that answers the modal dialogs a
// handler opens, as a person at the screen would, in the order they come.

#include "QtTestSupport.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

namespace apptest {

// Each answer is given the next modal dialog once it shows. A dialog nobody
// expected is rejected and noted, so a test never hangs on it.
class Answers {
public:
    using Answer = std::function<void(QWidget* Dialog)>;

    Answers() {
        FPoll.setInterval(15);
        QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
        FPoll.start();
    }
    ~Answers() { FPoll.stop(); }
    Answers& Then(Answer A) {
        FPending.push_back(std::move(A));
        return *this;
    }
    int Answered() const { return FAnswered; }
    size_t Left() const { return FPending.size(); }
    const std::vector<std::string>& Unexpected() const { return FUnexpected; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            // A dialog made later may reuse a closed one's address.
            FLast = nullptr;
            return;
        }
        // A dialog is answered again when it comes back to the top (a "No"
        // to replacing a file returns to the save dialog).
        if (modal == FLast) return;
        FLast = modal;
        // Once it is closed, the next dialog is new even at the same address.
        if (auto* d = qobject_cast<QDialog*>(modal))
            QObject::connect(d, &QDialog::finished, &FPoll, [this, d] {
                if (FLast == d) FLast = nullptr;
            });
        QPointer<QWidget> dialog(modal);
        if (FPending.empty()) {
            FUnexpected.push_back(modal->metaObject()->className() + std::string(": ") + DialogText(modal));
            QTimer::singleShot(0, [dialog] {
                if (auto* d = qobject_cast<QDialog*>(dialog.data())) d->reject();
            });
            return;
        }
        Answer answer = std::move(FPending.front());
        FPending.pop_front();
        ++FAnswered;
        // Answered from a timer of its own: the dialog may open another, and
        // this poll must keep running meanwhile. A dialog seen in the moment
        // between a message box closing and the dialog under it closing too
        // (the box's loop ends with the poll's tick) is gone by then: the
        // answer waits for the next dialog.
        QTimer::singleShot(0, &FPoll, [this, answer, dialog] {
            if (dialog && dialog->isVisible() && QApplication::activeModalWidget() == dialog) {
                answer(dialog);
                return;
            }
            FPending.push_front(answer);
            --FAnswered;
            FLast = nullptr;
        });
    }
    static std::string DialogText(QWidget* W) {
        if (auto* box = qobject_cast<QMessageBox*>(W)) return box->text().toStdString();
        return W->windowTitle().toStdString();
    }

    QTimer FPoll;
    std::deque<Answer> FPending;
    QWidget* FLast = nullptr;
    int FAnswered = 0;
    std::vector<std::string> FUnexpected;
};

// Answers that note what a message box said, then press its default button.
inline Answers::Answer NoteMessage(std::string& Text, std::string* Title = nullptr) {
    return [&Text, Title](QWidget* W) {
        auto* box = qobject_cast<QMessageBox*>(W);
        Text = box ? box->text().toStdString() : std::string("(not a message box: ") + W->metaObject()->className() + ")";
        if (Title) *Title = W->windowTitle().toStdString();
        if (box) box->accept(); else if (auto* d = qobject_cast<QDialog*>(W)) d->reject();
    };
}

inline Answers::Answer Reject() {
    return [](QWidget* W) {
        if (auto* d = qobject_cast<QDialog*>(W)) d->reject();
    };
}

// Types File into the save dialog with filter Filter (its text) chosen, and saves.
inline Answers::Answer SaveAs(const std::string& File, const QString& Filter) {
    return [File, Filter](QWidget* W) {
        auto* dialog = qobject_cast<QFileDialog*>(W);
        if (!dialog) {
            if (auto* d = qobject_cast<QDialog*>(W)) d->reject();
            return;
        }
        dialog->selectNameFilter(Filter);
        emit dialog->filterSelected(Filter);
        // Into the folder first, then the name, as a person types it.
        const QFileInfo info(QString::fromStdString(File));
        dialog->setDirectory(info.absolutePath());
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(info.fileName());
        else
            dialog->selectFile(info.fileName());
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    };
}

// Presses a message box's button of the given role (Yes to replace a file).
inline Answers::Answer Press(QMessageBox::StandardButton Button, std::string* Text = nullptr) {
    return [Button, Text](QWidget* W) {
        auto* box = qobject_cast<QMessageBox*>(W);
        if (!box) {
            if (auto* d = qobject_cast<QDialog*>(W)) d->reject();
            return;
        }
        if (Text) *Text = box->text().toStdString();
        if (QAbstractButton* b = box->button(Button)) b->click(); else box->reject();
    };
}

} // namespace apptest
