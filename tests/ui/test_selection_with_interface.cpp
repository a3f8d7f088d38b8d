#include <gtest/gtest.h>

#include <QComboBox>

#include <string>
#include <vector>

#include "core/network/selection.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// The selection loop (one cycle at a time, no threads) with the interface present: what a server
// switch shows in the main window and starts.
struct SelectionWithInterface : ::testing::Test {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    void SetUp() override { gui.buildMainWindow(); }

    ServerHandler* server(const std::string& host, const std::vector<std::string>& models) {
        ServerHandler* s = rig.addServer(host, true, "ID" + host.substr(host.size() - 1));
        ModelDict dict;
        for (std::size_t i = 0; i < models.size(); ++i)
            dict.push_back({static_cast<int>(i), {models[i], "3000"}});
        s->modelDict.set(dict);
        std::lock_guard<std::mutex> lock(s->probeLock);
        s->probeCount = s->probeReceived = s->lastProbeNo = 100;
        s->probeLatency = 5.0;  // 0.05 s on average
        s->probeMax = 0.05;
        s->util = 0.2;
        return s;
    }

    // Makes `next` the only logged-in server and runs one cycle: the online server is lost and
    // `next` selected in the same cycle.
    void switchTo(ServerHandler* next, long long filterNum) {
        rig.args.confDict["filter_num"] = filterNum;
        for (const auto& s : rig.servers)
            if (s.get() != next) s->clientId.set("");
        rig.internet->selectionCycle();
        ASSERT_EQ(rig.internet->onlineServer.load(), next);
    }

    QStringList entries() {
        QStringList out;
        for (int i = 0; i < gui.mainWindow()->modelCombobox()->count(); ++i)
            out << gui.mainWindow()->modelCombobox()->itemText(i);
        return out;
    }

    // What the drop-down list shows: its entry, or the text kept from before the switch.
    QString shown() {
        return gui.mainWindow()->modelCombobox()->currentIndex() >= 0
                   ? gui.mainWindow()->modelCombobox()->currentText()
                   : gui.mainWindow()->modelCombobox()->placeholderText();
    }
};

TEST_F(SelectionWithInterface, ASwitchRefreshesTheModelListAndKeepsTheShownChoiceWhenItMust) {
    struct Case {
        std::vector<std::string> models;
        long long filterNum;
        QStringList entries;
        QString shown;
    };
    const Case cases[] = {
        // the saved model exists: handleNum shows it without saving or sending
        {{"speech", "cw", "noise"}, 2, {"speech", "cw", "noise"}, "cw"},
        // saved number below 1: the list changes, the shown choice stays
        {{"x", "y"}, 0, {"x", "y"}, "cw"},
        // a server without models: the shown choice stays
        {{}, 2, {}, "cw"},
        // saved number above the count: the first entry
        {{"p", "q"}, 5, {"p", "q"}, "p"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ServerHandler* s = server("127.0.0." + std::to_string(++n), c.models);
        switchTo(s, c.filterNum);
        EXPECT_EQ(entries(), c.entries) << n;
        EXPECT_EQ(shown(), c.shown) << n;
        EXPECT_EQ(QString::fromStdString(gui.selected_model->get()), c.shown) << n;
    }
    EXPECT_TRUE(rig.sent.empty());  // no model message on any switch
    EXPECT_EQ(rig.args.confDict["filter_num"], 5);
    EXPECT_FALSE(rig.configSaved());
}

TEST_F(SelectionWithInterface, TheCommandLineRecordingStartsOnceAndReselectionChangesNothing) {
    rig.args.recording_name = "at start";
    gui.saveDesc_var->set("at start");
    ServerHandler* a = server("127.0.0.1", {"speech", "cw"});
    switchTo(a, 1);
    EXPECT_TRUE(rig.client->saveFeed);
    EXPECT_EQ(rig.client->saveFeedServer.load(), a);
    EXPECT_EQ(gui.saveFeed_var->get(), "1");
    EXPECT_TRUE(rig.args.recording_name.empty());
    ASSERT_EQ(a->queuedMessages().size(), 1u);
    EXPECT_EQ(a->queuedMessages()[0], "savefeedat_start-|!|-");

    // Due again after time_between_switches seconds: the same server is chosen, nothing else
    // happens.
    rig.logLines();
    gui.mainWindow()->modelCombobox()->setCurrentIndex(1);
    rig.internet->last_selection =
        rig.internet->last_selection - rig.args.time_between_switches - 1;
    rig.internet->selectionCycle();
    const auto lines = rig.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("server: 127.0.0.1  latency avg/max: 0.050/0.050", 0), 0u);
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->currentIndex(), 1);
    EXPECT_EQ(a->queuedMessages().size(), 1u);

    // A later switch does not start the recording again.
    ServerHandler* b = server("127.0.0.2", {"speech"});
    gui.saveStop();
    switchTo(b, 1);
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_TRUE(b->queuedMessages().empty());
}

}  // namespace
}  // namespace hush
