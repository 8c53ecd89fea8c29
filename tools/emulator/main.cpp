// tarq-service-emulator: stands in for the tracking service on machines that have none.
int main() { return 0; }
