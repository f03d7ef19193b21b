#pragma once
namespace md::desktop {
// A session bus is there to talk to: an address in the environment or the per-user
// socket. Without one GIO would try to start a bus of its own.
bool session_bus_present();
}  // namespace md::desktop
