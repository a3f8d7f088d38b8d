#pragma once

#include <string>
#include <vector>

#include "core/shared/interface_seam.h"
#include "core/shared/run_context.h"

namespace hush {

class ServerHandler;
class clientGui;

// What the interface reads of the audio engine, the sound card and the network manager, in one
// place. Every read copies under the owner's lock or from an atomic: safe on the interface
// thread while the engine runs. Absent components read as empty, offline or zero.
class EngineBridge {
  public:
    explicit EngineBridge(RunContext& args) : args_(args) {}

    struct ConnectionReport {
        bool online = false;
        std::string clientId;
        int serverCnt = 0;
        int connectedCnt = 0;
        int loggedInCnt = 0;
    };
    // The online server's client id and how many servers are known, connected and logged into.
    ConnectionReport connectionReport() const;
    std::string sendFile() const;         // the file being fed, "" when none
    std::string standbyText() const;      // why the engine stands by
    std::string soundcardText() const;    // the sound card's status line
    ServerHandler* onlineServer() const;  // null while the network is offline
    // The selected server's model descriptions, in model order.
    std::vector<std::string> modelDescriptions() const;

  private:
    RunContext& args_;
};

// What the engine asks of the interface, the other way across: the run context's ui points here.
// Any thread may call; each call only touches what is safe from there (an interface variable,
// the pop-up queue, the login message under its lock, an atomic flag) or hands its work to the
// interface thread through a handler that does so itself.
class GuiSeam : public InterfaceSeam {
  public:
    explicit GuiSeam(clientGui& gui) : gui_(gui) {}

    bool settingsWindowIsOpen() const override;
    void showFileOffset(double position) override;
    void queuePopup(const std::string& text) override;
    void stopRecording() override;
    void askForLogin(const std::string& message) override;
    void setLoginMessage(const std::string& text) override;
    void showModels(const std::vector<std::string>& descriptions, int showIndex,
                    int chooseIndex) override;
    void startCommandLineRecording() override;
    std::string username() const override;
    std::string password() const override;
    std::string streamIdEntry() const override;
    std::string bandpassChoice() const override;

  private:
    clientGui& gui_;
};

}  // namespace hush
