// A shared object that is no in-process server: it lacks DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int QvTestNotAServer() { return 0; }
