#pragma once
// Whether keys are physically held, as Windows reports it.

namespace velno {

class PhysicalKeyState {
public:
    virtual ~PhysicalKeyState() = default;
    // GetAsyncKeyState of the virtual-key code: bit 0x8000 is set while the key is
    // down; throws PlatformError when the system cannot tell.
    virtual short async_key_state(int virtual_key) = 0;
};

}  // namespace velno
