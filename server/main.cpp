// rozede-server entry point.
int main() { return 1; }
