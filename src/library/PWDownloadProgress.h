#pragma once

#include <QObject>

namespace tunelo {

// The progress of one song download as the track table's "Progress" cell shows it: a bar from
// 0 to the announced length, filled to the bytes received. It lives in the song's record while
// the download runs ({"Progress": {"Progress": this}}) and is deleted when the download ends,
// which takes it out of whatever cell draws it.
//
// The cell reads it through its properties, as it would read a progress indicator's.
class PWDownloadProgress : public QObject {
    Q_OBJECT
    Q_PROPERTY(double value READ value NOTIFY changed)
    Q_PROPERTY(double maximum READ maximum NOTIFY changed)
    Q_PROPERTY(bool indeterminate READ isIndeterminate NOTIFY changed)
public:
    explicit PWDownloadProgress(QObject *parent = nullptr) : QObject(parent) {}

    double minimum() const { return 0.0; }
    double maximum() const { return m_maximum; }
    double value() const { return m_value; }
    // True when the server announced no length: the bar and the percentage are not determined.
    bool isIndeterminate() const { return m_indeterminate; }

    void setMaximum(double maximum)
    {
        m_maximum = maximum;
        emit changed();
    }
    void setValue(double value)
    {
        m_value = value;
        emit changed();
    }
    void setIndeterminate(bool indeterminate)
    {
        m_indeterminate = indeterminate;
        emit changed();
    }

signals:
    void changed();

private:
    double m_maximum = 0.0;
    double m_value = 0.0;
    bool m_indeterminate = false;
};

} // namespace tunelo
