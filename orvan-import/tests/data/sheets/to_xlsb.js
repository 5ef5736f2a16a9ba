// Writes FILE.xlsb from FILE.xlsx with the npm package xlsx (SheetJS), keeping number
// formats and sheet visibility. Usage: node to_xlsb.js FILE.xlsx...
const XLSX = require("xlsx");
for (const file of process.argv.slice(2)) {
  const book = XLSX.readFile(file, { cellNF: true, cellDates: false, cellFormula: false });
  XLSX.writeFile(book, file.replace(/\.xlsx$/, ".xlsb"), { bookType: "xlsb" });
}
