/*
 * Gives a test a second pointer on an X display. The constructor adds an XInput 2 master device
 * named masterName, looks up its master pointer and the "customer XTEST pointer" slave by name,
 * and opens that slave as an XInput device. click moves the added master and sends button events
 * through that slave, so the core pointer other XTest clients drive stays where it is. The
 * destructor closes the slave, removes the master and then closes the connection.
 */
#include "support/CustomerMouse.h"

#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace ondrava::test {
namespace {

const char* const masterName = "customer";

// The id of the named device, or 0.
int deviceNamed(::Display* x, const char* name, int use) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(x, XIAllDevices, &count);
    int id = 0;
    // Stops at the first device with both the use and the name; 0 means none, which the
    // constructor treats as failure.
    for (int i = 0; i < count && id == 0; ++i) {
        if (devices[i].use == use && std::strcmp(devices[i].name, name) == 0) id = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return id;
}

}  // namespace

CustomerMouse::CustomerMouse(const std::string& display) {
    x_ = XOpenDisplay(display.c_str());
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    // Any failure from here on leaves device_ null, so ready() is false and click does nothing.
    if (!x_ || !XQueryExtension(x_, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(x_, &major, &minor) != Success) {
        return;
    }
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(masterName);
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(x_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    // The server must finish adding the master before the queries below can find its devices by
    // name.
    XSync(x_, False);
    master_ = deviceNamed(x_, "customer pointer", XIMasterPointer);
    const int slave = deviceNamed(x_, "customer XTEST pointer", XISlavePointer);
    if (master_ == 0 || slave == 0) return;
    device_ = XOpenDevice(x_, static_cast<XID>(slave));
}

CustomerMouse::~CustomerMouse() {
    if (!x_) return;
    if (device_) XCloseDevice(x_, static_cast<XDevice*>(device_));
    if (master_) {
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = master_;
        // Slaves still attached to the removed master are left floating rather than moved to
        // another master.
        remove.return_mode = XIFloating;
        XIChangeHierarchy(x_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        XSync(x_, False);
    }
    XCloseDisplay(x_);
}

void CustomerMouse::click(QPoint global) {
    if (!device_) return;
    auto* device = static_cast<XDevice*>(device_);
    // Only the added master is warped; the core pointer keeps its position and any button it
    // holds.
    XIWarpPointer(x_, master_, None, DefaultRootWindow(x_), 0, 0, 0, 0, global.x(), global.y());
    XTestFakeDeviceButtonEvent(x_, device, 1, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(x_, device, 1, False, nullptr, 0, CurrentTime);
    XSync(x_, False);
}

}  // namespace ondrava::test
