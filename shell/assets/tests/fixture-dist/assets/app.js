const app = document.getElementById("app");
app.textContent = "hello from the fixture";
export default app;
//# sourceMappingURL=app.js.map
