// A scripted bootloader on the fake device: answers each command after a delay
// in fake time, and counts the image bytes it expects.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/download_target.h"
#include "protocol/host.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_host.h"

namespace halvane::test {

struct ScriptedInstrument {
    std::string banner = "\r\nQZ305 Bootloader Menu\r\n 1: menu  9: identity\r\n";
    std::string identity = "MERIDOXA,QZ305,SN0001,1.00\r\n";
    std::string eraseReply = "Erase target area\r\n";
    long long eraseMs = 1500;
    std::string eraseResult = "Erase complete\r\n";
    std::string sendReply = "Please send a mot file\r\n";
    std::string writeResult = "Write complete\r\n";
    std::set<char> silent;  // commands it does not answer
    bool noWriteResult = false;
    std::size_t expectData = 0;  // image bytes before the write result
    int trickleMs = 0;           // > 0: every reply one byte at a time, this far apart

    void Attach(FakePortSystem& fake) {
        fake.onWrite = [this](FakePortSystem& f, std::string_view bytes) { OnWrite(f, bytes); };
    }

    void OnWrite(FakePortSystem& f, std::string_view bytes) {
        if (inData_) {
            // The cancel record returns it to its menu.
            if (bytes == MOT_CANCEL_RECORD) {
                inData_ = false;
                return;
            }
            received += bytes;
            if (received.size() >= expectData) FinishData(f);
            return;
        }
        const char c = bytes[0];
        if (silent.count(c) != 0) return;
        switch (c) {
            case '1':
                Say(f, 50, banner);
                break;
            case '9':
                Say(f, 30, identity);
                break;
            case '7':
            case '3':
                Say(f, 20, eraseReply);
                Say(f, eraseMs, eraseResult);
                break;
            case '8':
            case '4':
            case '6':
            case 'a':
                Say(f, 20, sendReply);
                received.clear();
                inData_ = true;
                if (expectData == 0) FinishData(f, 40);
                break;
            default:
                break;
        }
    }

    void FinishData(FakePortSystem& f, long long delay = 20) {
        inData_ = false;
        if (!noWriteResult) Say(f, delay, writeResult);
    }

    void Say(FakePortSystem& f, long long delay, const std::string& text) const {
        if (trickleMs <= 0) {
            f.ArriveAfter(delay, text);
            return;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            f.ArriveAfter(delay + static_cast<long long>(i) * trickleMs, text.substr(i, 1));
        }
    }

    std::string received;

private:
    bool inData_ = false;
};

}  // namespace halvane::test
