#pragma once

#include <string>
#include <vector>

namespace hush {

// What the engine asks of the interface. Declared here so that the engine never includes the
// interface; the interface implements it, and every call is safe from any engine thread.
class InterfaceSeam {
  public:
    virtual ~InterfaceSeam() = default;

    virtual bool settingsWindowIsOpen() const = 0;
    virtual void showFileOffset(double position) = 0;
    virtual void queuePopup(const std::string& text) = 0;
    virtual void stopRecording() = 0;
    virtual void askForLogin(const std::string& message) = 0;
    virtual void setLoginMessage(const std::string& text) = 0;
    // A new server's models: shows the list (showIndex -1: the shown choice stays) and, when
    // chooseIndex >= 0, chooses that model without saving it.
    virtual void showModels(const std::vector<std::string>& descriptions, int showIndex,
                            int chooseIndex) = 0;
    virtual void startCommandLineRecording() = 0;

    // The entries' texts; empty (the band-pass choice "0") while the window has not built them.
    virtual std::string username() const = 0;
    virtual std::string password() const = 0;
    virtual std::string streamIdEntry() const = 0;
    virtual std::string bandpassChoice() const = 0;
};

}  // namespace hush
