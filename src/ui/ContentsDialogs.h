// The contents panel's dialogs: a node's properties (editable title,
// address and local path), the project's properties at the root, and Find.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace qv {

// The values the properties dialog shows; `editable` for one node other
// than the root.
struct NodeFacts {
    QString title, address, localPath, status, size, level;
    bool editable = false;
};

class NodePropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    NodePropertiesDialog(const QString& caption, const NodeFacts& facts, QWidget* parent);
    QString Title() const;
    QString Address() const;
    QString LocalPath() const;

  private:
    QLineEdit* title_;
    QLineEdit* address_;
    QLineEdit* localPath_;
};

// The project's facts at the root: title, first start address, downloaded
// size and the counts of the tree's nodes; read only.
void ShowProjectProperties(QWidget* parent, const QString& title, const QString& address,
                           const QString& size, const QString& counts);

// "Find": one per panel, modeless; Find Next asks the owner to search.
class FindDialog : public QDialog {
    Q_OBJECT
  public:
    FindDialog(const QStringList& recent, QWidget* parent);
    QString Text() const;
    // The find fields of the tree's search: 1 titles, 2 addresses, 4 file
    // names, 8 whole words, 16 match case.
    int Fields() const;
    bool Forward() const;

  signals:
    void findNext();

  private:
    QComboBox* text_;
    QCheckBox* titles_;
    QCheckBox* addresses_;
    QCheckBox* fileNames_;
    QCheckBox* wholeWord_;
    QCheckBox* matchCase_;
    QRadioButton* down_;
};

}  // namespace qv
