# The commands that make the README picture's database: one table of books.
import json

rows = [
    ("Middlemarch", "George Eliot", 880, 12.50), ("Moby-Dick", "Herman Melville", 635, 10.00),
    ("Persuasion", "Jane Austen", 249, 8.75), ("The Brothers Karamazov", "Fyodor Dostoevsky", 796, 14.20),
    ("Bleak House", "Charles Dickens", 1017, 11.90), ("Madame Bovary", "Gustave Flaubert", 329, 9.60),
    ("Anna Karenina", "Leo Tolstoy", 864, 13.40), ("Great Expectations", "Charles Dickens", 505, 9.95),
    ("Jane Eyre", "Charlotte Brontë", 532, 8.50), ("Wuthering Heights", "Emily Brontë", 416, 7.80),
    ("The Count of Monte Cristo", "Alexandre Dumas", 1276, 15.00), ("Emma", "Jane Austen", 474, 8.25),
    ("Dracula", "Bram Stoker", 418, 7.40), ("Frankenstein", "Mary Shelley", 280, 6.90),
]
text = {"kind": "text", "max_len": None}
print(json.dumps({"command": "create_table", "args": {"display_name": "Books", "fields": [
    {"display_name": "Title", "field_type": text}, {"display_name": "Author", "field_type": text},
    {"display_name": "Pages", "field_type": {"kind": "integer"}},
    {"display_name": "Price", "field_type": {"kind": "decimal", "scale": 2}}]}}))
edits = [{"edit": "insert", "values": {
    "title": {"type": "text", "value": t}, "author": {"type": "text", "value": a},
    "pages": {"type": "integer", "value": y}, "price": {"type": "decimal", "value": f"{p:.2f}"}}}
    for t, a, y, p in rows]
print(json.dumps({"command": "commit_edit", "args": {"table": "books", "edits": edits}}))
