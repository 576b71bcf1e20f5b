// The executable of a table probe: its tables (an OBJECT library) are linked whole, so every entry
// they name must be defined once.
int main() {
    return 0;
}
