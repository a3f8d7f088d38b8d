// Placeholder entry; the start-up sequence replaces it.
int main() { return 0; }
