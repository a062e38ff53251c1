#pragma once

#include <QObject>

/// Stand-in until the editor issue replaces it: the signatures the shell
/// uses; records each call in StandInLog. GUI thread.
class TLPageRenderSession final : public QObject
{
    Q_OBJECT

public:
    /// Made with no parent on first use; never destroyed.
    static TLPageRenderSession* instance();
    /// Records "render stop".
    void stop();

private:
    TLPageRenderSession() = default;
};
