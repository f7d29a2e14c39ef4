document.getElementById("out").textContent = "script ran";
